#!/usr/bin/env bash
# FOUND FILES scrolled by single lines past the bottom and the top of its page, where the
# terminal's own lines are moved (line insert and delete on xterm-256color and ansi, a
# scrolling region on vt100, which has no line insert), shows cell for cell the screen that a
# full repaint of the same state shows: at 80x25, and centred in a larger terminal, whose
# surround must stay blank in the terminal's own colours.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

# 60 files of names of every length and of different dates, in three directories: the lines
# that scroll differ in many cells, not only in their numbers.
DRIVE=$WORK/drive
names=(A B2 C33 D444 E5555 F66666 G777777 H8888888)
for i in $(seq 0 59); do
    dir=$DRIVE/$([ $((i % 3)) = 0 ] && echo . || echo "SUB$((i % 3))/DEEPER")
    mkdir -p "$dir"
    file=$dir/${names[$((i % 8))]}$i.T$((i % 10))X
    echo "$i" > "$file"
    touch -d "$((1990 + i % 30))-0$((1 + i % 9))-1$((i % 10)) 0$((i % 10)):1$((i % 6)):00" "$file"
done

# keys_n N KEY: KEY N times, one at a time, so that each is answered by a paint of its own.
keys_n() {
    local i
    for i in $(seq 1 "$1"); do
        keys "$2"
        sleep 0.03
    done
}

# check_scrolls TERM COLS ROWS: FOUND FILES in colour, scrolled down past the bottom, up past
# the top and down again; then the same screen after a resize there and back (a full repaint).
check_scrolls() {
    local term=$1 cols=$2 rows=$3
    E2E_TERM=$term run_at "$cols" "$rows"
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    keys F5
    wait_for "$CONFIG_PROMPT"
    keys c
    sleep 0.2
    keys F3
    wait_for "$FIND_PROMPT"
    keys NPage F
    wait_for "Found    60 Files"
    keys_n 20 Down  # six lines past the bottom of the page
    keys_n 17 Up    # three past its top
    keys_n 15 Down  # one past the bottom again
    local scrolled repainted
    scrolled=$(settle)
    screen | grep -qF "│   5 C:" || fail "$term ${cols}x$rows: line 5 is not at the top of the list"
    resize $((cols + 1)) "$rows"
    settle >/dev/null
    resize "$cols" "$rows"
    repainted=$(settle)
    if [ "$scrolled" != "$repainted" ]; then
        diff <(echo "$repainted") <(echo "$scrolled") >&2 || true
        fail "$term ${cols}x$rows: the scrolled screen differs from a full repaint"
    fi
    quit
    echo "$term ${cols}x$rows: the scrolled list is the repainted one"
}

for term in xterm-256color vt100 ansi; do
    check_scrolls "$term" 80 25
done
check_scrolls xterm-256color 100 30
echo "scroll_test: ok"
