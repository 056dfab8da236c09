#!/usr/bin/env bash
# Hostile terminals: no TERM, an unknown or a dumb terminal type and no terminal at all are
# refused with a message and status 1; the C locale draws in ASCII and stays usable; a
# 40x10 terminal shows the one-line notice until it is enlarged; LINES and COLUMNS left in
# the environment do not fix the size; a burst of resizes while FOUND FILES scrolls leaves
# exactly the screen a fresh run shows. Every run leaves the terminal as it found it: the
# same stty settings, no alternate screen, the cursor visible.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/sub"
for i in $(seq 1 30); do
    echo "$i" > "$DRIVE/file$i.txt"
    echo "$i" > "$DRIVE/sub/data$i.txt"
done
touch -d "2020-05-06 07:08:09" "$DRIVE"/file*.txt "$DRIVE"/sub/*

# The pane runs this: stty settings before and after DELVEX, its stderr kept apart.
cat > "$WORK/run.sh" <<'EOF'
cd "$DRIVE" || exit 99
stty -g > "$WORK/stty.before"
if [ -n "${TO_FILE:-}" ]; then "$DELVEX" > "$WORK/out" 2> "$WORK/err"; else "$DELVEX" 2> "$WORK/err"; fi
rc=$?
stty -g > "$WORK/stty.after"
exit $rc
EOF

# launch COLS ROWS [NAME=VALUE | -u NAME]... : DELVEX in a fresh pane with that environment.
launch() {
    local cols=$1 rows=$2
    shift 2
    rm -f "$WORK/status" "$WORK/stty.before" "$WORK/stty.after" "$WORK/err" "$WORK/out"
    # A new session before the old one goes, so that the tmux server stays up between runs.
    local old=$SESSION
    launches=$((launches + 1))
    SESSION=run$launches
    start_term "$cols" "$rows" env "$@" DRIVE="$DRIVE" WORK="$WORK" DELVEX="$BIN_DIR/delvex" \
        DELVEX_DRIVE="$DRIVE" bash "$WORK/run.sh"
    tmux -L "$SOCK" kill-session -t "$old" 2>/dev/null || true
}
launches=0
pane() { tmux -L "$SOCK" display-message -p -t "$SESSION" "$1"; }

# check_restored CASE STATUS: the run ended with STATUS and left the terminal as it was.
check_restored() {
    local status
    status=$(wait_exit)
    [ "$status" = "$2" ] || fail "$1: exit status $status, expected $2 (stderr: $(cat "$WORK/err"))"
    [ -s "$WORK/stty.after" ] || fail "$1: no stty settings after the run"
    cmp -s "$WORK/stty.before" "$WORK/stty.after" ||
        fail "$1: stty settings changed: $(cat "$WORK/stty.before") -> $(cat "$WORK/stty.after")"
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "$1: the alternate screen is still on"
    [ "$(pane '#{cursor_flag}')" = 1 ] || fail "$1: the cursor is still hidden"
}

# Esc and "y" to the question; the run's wrapper records how it ended.
answer_quit() {
    keys Escape
    wait_for "$QUESTION"
    keys y
}

# to_found_files: from the title screen to FOUND FILES with every file of the drive listed.
to_found_files() {
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for " FILE NAME: "
    keys NPage F
    wait_for "Found    60 Files"
}

# ---- Terminals DELVEX cannot drive: a message, status 1, the terminal untouched -------------
while IFS='|' read -r name setting message; do
    # shellcheck disable=SC2086  # $setting is one or two words of env's arguments
    launch 80 25 $setting
    check_restored "$name" 1
    grep -qF "$message" "$WORK/err" || fail "$name: stderr is '$(cat "$WORK/err")', expected '$message'"
    screen | grep -qF "PRESS ANY KEY" && fail "$name: the title screen was drawn"
done <<'EOF'
TERM unset|-u TERM|delvex: TERM is not set
TERM empty|TERM=|delvex: TERM is not set
TERM unknown|TERM=unknown-xyz|delvex: unknown terminal type 'unknown-xyz'
TERM dumb|TERM=dumb|delvex: terminal type 'dumb' has no cursor addressing
EOF

# Standard output not a terminal (inside the pane) and no terminal at all.
launch 80 25 TO_FILE=1
check_restored "output to a file" 1
grep -qF "delvex: standard input and output must be a terminal" "$WORK/err" || fail "output to a file: stderr"
[ ! -s "$WORK/out" ] || fail "output to a file: DELVEX wrote to it: $(od -c "$WORK/out" | head -3)"
status=0
(cd "$DRIVE" && DELVEX_DRIVE="$DRIVE" "$BIN_DIR/delvex" < /dev/null > "$WORK/out" 2> "$WORK/err") || status=$?
[ "$status" = 1 ] || fail "no terminal: exit status $status"
grep -qF "delvex: standard input and output must be a terminal" "$WORK/err" || fail "no terminal: stderr"
[ ! -s "$WORK/out" ] || fail "no terminal: DELVEX wrote to standard output"

# ---- The C locale: ASCII look-alikes, and a search works end to end --------------------------
launch 80 25 LANG=C LC_ALL=C
wait_for "PRESS ANY KEY" 20
# The probes of check_restored see a running DELVEX: alternate screen on, cursor hidden.
[ "$(pane '#{alternate_on}')" = 1 ] || fail "C locale: no alternate screen while running"
[ "$(pane '#{cursor_flag}')" = 0 ] || fail "C locale: cursor shown on the title screen"
line=$(row 15)
[ "${line:10:1}${line:77:1}" = "++" ] || fail "C locale: box corners are not '+': '$line'"
screen | LC_ALL=C grep -q '[^ -~]' && fail "C locale: a character outside printable ASCII"
keys Space
wait_for " FILE NAME: "
keys F I L E 2
wait_for "FILE2:::.:::"
keys NPage F
wait_for "Found    11 Files"
screen | grep -qF "  1 C:\\FILE2.TXT" || fail "C locale: first hit"
keys Down Enter
wait_for " ENTER 'A' TO ADD SELECTED FILE TO PROGRAM LIST: "
screen | grep -qF "FILE20.TXT" || fail "C locale: SELECTED FILE does not show the marked file"
screen | LC_ALL=C grep -q '[^ -~]' && fail "C locale: a character outside printable ASCII"
answer_quit
check_restored "C locale" 0

# ---- 40x10: the notice alone; enlarged, the whole screen; shrunk and enlarged, the same ------
launch 40 10
wait_for "Terminal too small: enlarge to 80 x 24" 20
[ "$(screen | sed 1d | tr -d ' \n')" = "" ] || fail "40x10: more than the notice on the screen"
resize 80 25
wait_for "PRESS ANY KEY"
line=$(row 11)
[ "${line:34:12}" = "Version 1.10" ] || fail "40x10: title screen after enlarging: '$line'"
keys Space
wait_for " FILE NAME: "
full=$(settle)
resize 40 10
wait_for "Terminal too small"
resize 80 25
wait_for " FILE NAME: "
[ "$(settle)" = "$full" ] || fail "40x10: FIND FILES is not whole again after enlarging"
answer_quit
check_restored "40x10" 0

# ---- LINES and COLUMNS left in the environment do not fix the size ---------------------------
launch 80 25 LINES=10 COLUMNS=40
wait_for "PRESS ANY KEY" 20
screen | grep -qF "Terminal too small" && fail "stale LINES/COLUMNS: notice in an 80x25 terminal"
resize 60 20
wait_for "Please enlarge the terminal to at least 80 x 24 characters."
resize 80 25
wait_for "PRESS ANY KEY"
keys Space
wait_for " FILE NAME: "
answer_quit
check_restored "stale LINES/COLUMNS" 0

# ---- A burst of resizes while FOUND FILES scrolls --------------------------------------------
# 32 resizes through 100x30, 120x40, 80x24, 80x25 with 31 Down keys and one PgDn among them;
# the mark ends in the middle of the 60 lines. Every size is large enough for the screen: keys
# typed while a terminal too small shows its notice are dropped (screens_test checks that).
burst_keys() {
    local i sizes=(100 30 120 40 80 24 80 25)
    for i in $(seq 0 31); do
        [ "$1" = resize ] && resize "${sizes[$((i % 4 * 2))]}" "${sizes[$((i % 4 * 2 + 1))]}"
        if [ "$i" = 10 ]; then keys NPage; else keys Down; fi
    done
}
# A run without resizes gives the reference screen of those keys.
launch 80 25
to_found_files
burst_keys none
reference=$(settle)
answer_quit
check_restored "reference run" 0

launch 80 25
to_found_files
start=$(date +%s%N)
burst_keys resize
elapsed=$((($(date +%s%N) - start) / 1000000))
[ "$(pane '#{window_width}x#{window_height}')" = 80x25 ] || fail "burst: the window is not 80x25"
after_burst=$(settle 4)
if [ "$after_burst" != "$reference" ]; then
    diff <(echo "$reference") <(echo "$after_burst") >&2 || true
    fail "burst: the screen after $elapsed ms of resizes differs from a fresh run with the same keys"
fi
# Still responding: one more Down moves the mark.
keys Down
[ "$(settle)" != "$reference" ] || fail "burst: Down changed nothing"
answer_quit
check_restored "burst of resizes" 0

echo "PASS terminals (burst of resizes took $elapsed ms)"
