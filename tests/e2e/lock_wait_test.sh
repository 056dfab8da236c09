#!/usr/bin/env bash
# A wait for the lock on the index files can be left, in a real terminal: another program takes
# the lock (flock(1) on the directory that holds the files) and is stopped with SIGSTOP, so it
# never lets go; DELVEX asked for I, and then for F, shows "Index in use, wait..", and Esc gives
# up within half a second with "INDEX IN USE", the index files untouched and FIND FILES still open;
# a start given up on the title screen does not wait again for the stale-index notice.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/DOCS"
echo a > "$DRIVE/DOCS/A.TXT"
echo b > "$DRIVE/B.TXT"

# The first index, then the program started again to work on it.
run_delvex i
wait_for "PRESS ANY KEY" 10
keys Space
wait_for "$FIND_PROMPT"
quit
cp "$DRIVE/index.dir" "$WORK/index.before"
cp "$DRIVE/path.dir" "$WORK/path.before"
run_delvex
wait_for "PRESS ANY KEY" 10
keys Space
wait_for "$FIND_PROMPT"

# The holder, a subshell holding the lock through its descriptor 9, takes it and is stopped; the
# test lets it go on and ends it whatever happens.
holder=""
trap '[ -z "$holder" ] || { kill -CONT "$holder"; kill "$holder"; wait "$holder"; } 2>/dev/null || true; cleanup' EXIT
(
    exec 9<"$DRIVE"
    flock 9
    touch "$WORK/held"
    while [ -d "$WORK" ]; do sleep 0.05; done
) &
holder=$!
wait_until 10 "flock never took the lock" '[ -e "$WORK/held" ]'
kill -STOP "$holder"

ms() { echo $(($(date +%s%N) / 1000000)); }
# give_up COMMAND: the command letter at the command cell, the wait, and Esc; the give-up message
# must be up within 500 ms of the Esc.
give_up() {
    keys PgDn "$1"
    wait_for "Index in use, wait.." 10
    sleep 0.3
    screen | grep -qF "Index in use, wait.." || fail "the wait ended while the lock was held"
    local sent shown
    sent=$(ms)
    keys Escape
    until screen | grep -qF "INDEX IN USE"; do
        [ $(($(ms) - sent)) -lt 2000 ] || fail "no INDEX IN USE 2 s after Esc"
        sleep 0.01
    done
    shown=$(ms)
    [ $((shown - sent)) -le 500 ] || fail "INDEX IN USE took $((shown - sent)) ms after Esc"
    echo "$1: INDEX IN USE $((shown - sent)) ms after Esc"
    screen | grep -qF "Index in use, wait.." && fail "the wait message stayed"
    screen | grep -qF "$FIND_PROMPT" || fail "FIND FILES is not the window open"
    screen | grep -qF "$FOUND_PROMPT" && fail "FOUND FILES opened without a search"
    cmp -s "$DRIVE/index.dir" "$WORK/index.before" || fail "index.dir changed"
    cmp -s "$DRIVE/path.dir" "$WORK/path.before" || fail "path.dir changed"
    for f in oldidx.dir oldpath.dir path.new; do [ ! -e "$DRIVE/$f" ] || fail "$f appeared"; done
}
give_up i
give_up f

# The program goes on: the next key clears the message, and it quits as ever.
keys Up
wait_gone "INDEX IN USE"
quit

# A start under the same lock, given up on the title screen: the windows come up with INDEX IN
# USE and without a second wait (the stale-index notice reads nothing without the lock).
run_delvex
wait_for "Index in use, wait.." 10
keys Escape
wait_for "PRESS ANY KEY" 10
keys Space
wait_for "$FIND_PROMPT"
wait_for "INDEX IN USE"
sleep 0.5
screen | grep -qF "Index in use, wait.." && fail "the start waited a second time for the lock"
screen | grep -qF "INDEX IN USE" || fail "INDEX IN USE did not stay"
cmp -s "$DRIVE/index.dir" "$WORK/index.before" || fail "index.dir changed"
quit
echo "lock_wait_test: ok"
