#!/usr/bin/env bash
# Where the cursor is when a window hides it (FOUND FILES): hidden where the terminal can hide
# it; on terminals that cannot (vt100, xterm-mono) in the last cell of the bottom row shown,
# where nothing is drawn (row 24 of a 25-row terminal, the end of the help line of a 24-row
# one), never where the last paint ended. Where the window shows it (FIND FILES), it is at the
# field on every terminal.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE"
for i in 1 2 3; do echo "$i" > "$DRIVE/file$i.txt"; done
pane() { tmux -L "$SOCK" display-message -p -t "$SESSION" "$1"; }

# TERM rows | cursor in FOUND FILES (x,y,shown) | in FIND FILES
cases='xterm-256color 25|-|23,5,1
vt100 25|79,24,1|23,5,1
vt100 24|79,23,1|23,5,1
xterm-mono 25|79,24,1|23,5,1'

while IFS='|' read -r term found find; do
    set -- $term
    E2E_TERM=$1 run_at 80 "$2"
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    wait_until 3 "$term: cursor in FIND FILES at $(pane '#{cursor_x},#{cursor_y},#{cursor_flag}'), not $find" \
        '[ "$(pane "#{cursor_x},#{cursor_y},#{cursor_flag}")" = "$find" ]'
    keys PgDn f
    wait_for "$FOUND_PROMPT"
    if [ "$found" = - ]; then
        wait_until 3 "$term: the cursor is not hidden in FOUND FILES" '[ "$(pane "#{cursor_flag}")" = 0 ]'
    else
        wait_until 3 "$term: cursor in FOUND FILES at $(pane '#{cursor_x},#{cursor_y},#{cursor_flag}'), not $found" \
            '[ "$(pane "#{cursor_x},#{cursor_y},#{cursor_flag}")" = "$found" ]'
    fi
    # Moving the marked line repaints the list; the cursor goes back to its place.
    keys Down
    sleep 0.2
    [ "$found" = - ] || [ "$(pane '#{cursor_x},#{cursor_y},#{cursor_flag}')" = "$found" ] ||
        fail "$term: cursor after Down at $(pane '#{cursor_x},#{cursor_y}')"
    echo "$term: cursor in FOUND FILES ${found/-/hidden}, in FIND FILES $find"
done <<< "$cases"
echo "cursor_test: ok"
