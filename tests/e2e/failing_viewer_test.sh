#!/usr/bin/env bash
# A viewer that fails in a real terminal: what it wrote stays readable on the normal screen,
# with a line asking for a key, until a key is pressed; then DELVEX's screen is back with the
# viewer and how it ended on the message line. One that exits with a status and one killed
# by a signal.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/TOOLS"
printf '#!/bin/sh\necho "cannot open the file" >&2\nexit 3\n' > "$DRIVE/TOOLS/FAIL.COM"
printf '#!/bin/sh\necho "about to be killed"\nkill -9 $$\n' > "$DRIVE/TOOLS/KILL.COM"
chmod +x "$DRIVE/TOOLS/FAIL.COM" "$DRIVE/TOOLS/KILL.COM"
pane() { tmux -L "$SOCK" display-message -p -t "$SESSION" "$1"; }
HOLD="Press any key to return to DELVEX"

# program | what it writes | the message after it
cases='\TOOLS\FAIL.COM|cannot open the file|\TOOLS\FAIL.COM ENDED WITH STATUS 3
\TOOLS\KILL.COM|about to be killed|\TOOLS\KILL.COM ENDED BY SIGNAL 9'

while IFS='|' read -r program said message; do
    colour_path_file "$DRIVE/path.dir" '\' "$program"
    run_delvex
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    keys F3
    wait_for "$FOUND_PROMPT"
    keys F3
    wait_for "$SELECTED_PROMPT"
    keys Enter
    # The viewer's words and the request for a key, on the normal screen, and they stay.
    wait_for "$HOLD"
    screen | grep -qF -- "$said" || fail "$program: its output is not on the screen"
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "$program: the output is not on the normal screen"
    sleep 0.3
    screen | grep -qF -- "$HOLD" || fail "$program: the output went before a key"
    # Any key: here one that sends a sequence of several bytes.
    keys Down
    wait_for "$FOUND_PROMPT"
    [ "$(row 0 | sed 's/^ *//; s/ *$//')" = "$message" ] || fail "$program: message line '$(row 0)'"
    screen | grep -qF -- "$said" && fail "$program: the viewer's output is over DELVEX's screen"
    quit
    echo "$program: output kept until a key, then '$message'"
done <<< "$cases"
echo "failing_viewer_test: ok"
