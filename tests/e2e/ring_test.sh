#!/usr/bin/env bash
# The window ring in a real terminal: F3 and F5 round the four windows, the quit question
# refused and answered, the cleared screen at the end in either scheme (sections mono and
# colour), and an idle program that uses no processor time while it waits for a key (idle).
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8
sections mono colour idle

DRIVE=$WORK/drive
mkdir -p "$DRIVE/sub"
echo hello > "$DRIVE/readme.txt"

# CPU ticks (utime + stime) of the DELVEX process.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# DELVEX started in the scheme path.dir holds (the first start builds the index), up to FIND FILES.
start_at_find_files() {
    run_delvex
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT" 10
}

# ring SCHEME: round the ring both ways, the quit question refused and then answered.
ring() {
    local scheme=$1
    start_at_find_files

    # F5 from FIND FILES (0) reaches CONFIGURATION (3); F3 from there is back at FIND FILES.
    keys F5
    wait_gone "$FIND_PROMPT"
    wait_for "$CONFIG_PROMPT"
    keys F3
    wait_for "$FIND_PROMPT"
    wait_gone "$CONFIG_PROMPT"
    # Round the ring forwards: FOUND FILES, SELECTED FILE, CONFIGURATION, FIND FILES.
    keys F3
    wait_for " PRESS <RETURN> TO SELECT MARKED FILE "
    keys F3
    wait_for " ENTER 'A' TO ADD SELECTED FILE TO PROGRAM LIST: "
    keys F3
    wait_for "$CONFIG_PROMPT"
    keys F3
    wait_for "$FIND_PROMPT"

    # Esc, then N: the question goes and FIND FILES runs again.
    keys F5
    wait_for "$CONFIG_PROMPT"
    keys Escape
    wait_for "$QUESTION"
    keys n
    wait_gone "$QUESTION"
    [ -z "$(row 0 | tr -d ' ')" ] || fail "message line not cleared: '$(row 0)'"
    # The same window (CONFIGURATION) is open again and takes keys: F3 goes on to FIND FILES.
    keys F3
    wait_for "$FIND_PROMPT"

    # Esc, then y: status 0 on a cleared screen in light grey on black, whatever the scheme.
    keys Escape
    wait_for "$QUESTION"
    keys y
    [ "$(wait_exit)" = 0 ] || fail "exit status not 0 (scheme $scheme)"
    [ -z "$(screen | tr -d ' \n')" ] || fail "screen not cleared at the end (scheme $scheme)"
}

if in_section mono; then
    ring 0
fi

if in_section colour; then
    # The first start writes path.dir; byte 10 of it is the scheme word.
    start_at_find_files
    quit
    printf '\001' | dd of="$DRIVE/path.dir" bs=1 seek=10 conv=notrunc status=none
    ring 1
fi

# ---- Idle at a window: under 1% of one core over 5 seconds ----------------------------------
if in_section idle; then
    start_at_find_files
    pid=$(tmux -L "$SOCK" list-panes -t "$SESSION" -F '#{pane_pid}')
    dpid=$(pgrep -P "$pid" -x delvex || true)
    [ -n "$dpid" ] || dpid=$(pgrep -P "$(pgrep -P "$pid" | head -1)" -x delvex || true)
    [ -n "$dpid" ] || fail "cannot find the DELVEX process"
    hz=$(getconf CLK_TCK)
    t0=$(ticks "$dpid")
    sleep 5
    t1=$(ticks "$dpid")
    echo "idle: $((t1 - t0)) ticks in 5 s at $hz ticks per second"
    # 1% of 5 seconds is 0.05 s = hz / 20 ticks.
    [ $(((t1 - t0) * 20)) -lt "$hz" ] || fail "idle DELVEX used $((t1 - t0)) ticks in 5 s"
    # Still taking keys after the wait.
    keys F3
    wait_for " PRESS <RETURN> TO SELECT MARKED FILE "
    quit
fi

echo "PASS ring${E2E_SECTION:+ $E2E_SECTION}"
