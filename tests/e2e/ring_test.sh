#!/usr/bin/env bash
# The window ring in a real terminal: F3 and F5 round the four windows, the quit question
# refused and answered, the cleared screen at the end in either scheme, and an idle program
# that uses no processor time while it waits for a key.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/sub"
echo hello > "$DRIVE/readme.txt"

# CPU ticks (utime + stime) of the DELVEX process.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

for scheme in 0 1; do
    if [ "$scheme" = 1 ]; then
        # The same drive in colour: byte 10 of path.dir is the scheme word.
        printf '\001' | dd of="$DRIVE/path.dir" bs=1 seek=10 conv=notrunc status=none
    fi
    run_delvex
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT" 10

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

    # Idle at a window: under 1% of one core over 5 seconds.
    pid=$(tmux -L "$SOCK" list-panes -t "$SESSION" -F '#{pane_pid}')
    dpid=$(pgrep -P "$pid" -x delvex || true)
    [ -n "$dpid" ] || dpid=$(pgrep -P "$(pgrep -P "$pid" | head -1)" -x delvex || true)
    [ -n "$dpid" ] || fail "cannot find the DELVEX process"
    hz=$(getconf CLK_TCK)
    t0=$(ticks "$dpid")
    sleep 5
    t1=$(ticks "$dpid")
    echo "idle: $((t1 - t0)) ticks in 5 s at $hz ticks per second (scheme $scheme)"
    # 1% of 5 seconds is 0.05 s = hz / 20 ticks.
    [ $(((t1 - t0) * 20)) -lt "$hz" ] || fail "idle DELVEX used $((t1 - t0)) ticks in 5 s (scheme $scheme)"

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
done

echo "PASS ring"
