#!/usr/bin/env bash
# Job control in a real terminal: DELVEX run from an interactive shell stops on Ctrl-Z and on
# SIGTSTP from outside with the terminal given back (normal screen, cursor shown), and after
# `fg` its whole screen is back at once, before any key; a SIGCONT sent to it while it runs
# repaints what something else scribbled over it.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE"
for i in 1 2 3; do echo "$i" > "$DRIVE/file$i.txt"; done

pane() { tmux -L "$SOCK" display-message -p -t "$SESSION" "$1"; }

# An interactive shell (job control on) in the pane; DELVEX started from its prompt. Its history
# goes nowhere: written into $WORK as the pane is killed, it would race the clean-up.
start_term 80 25 env -i PATH="$PATH" HOME="$WORK" HISTFILE=/dev/null TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    PS1='$ ' bash --norc --noprofile -i
wait_for '$'
keys "cd '$DRIVE' && echo \$\$ > '$WORK/shell' && DELVEX_DRIVE='$DRIVE' '$BIN_DIR/delvex'" Enter
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
keys PgDn f
wait_for "$FOUND_PROMPT"
whole=$(screen)
pid=$(pgrep -P "$(cat "$WORK/shell")" -x delvex)
[ -n "$pid" ] || fail "no DELVEX process below the shell"

# stopped HOW: DELVEX is stopped, the shell has the terminal back in its own mode.
stopped() {
    wait_until 3 "$1: DELVEX did not stop" '[ "$(ps -o state= -p "$pid" | tr -d " ")" = T ]'
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "$1: the full-screen mode is still on"
    [ "$(pane '#{cursor_flag}')" = 1 ] || fail "$1: the cursor is still hidden"
}
# resumed HOW: after fg, without a key, the screen is the one before the stop.
resumed() {
    keys "fg" Enter
    wait_until 3 "$1: the screen is not whole after fg" '[ "$(screen)" = "$whole" ]'
    [ "$(pane '#{alternate_on}')" = 1 ] || fail "$1: not back in the full-screen mode"
}

for how in key signal; do
    if [ "$how" = key ]; then keys C-z; else kill -TSTP "$pid"; fi
    stopped "$how"
    resumed "$how"
    echo "stop by $how: terminal given back, screen whole after fg"
done

# Output from elsewhere over the screen, then SIGCONT: the screen is painted whole again.
printf '\033[5;10HSCRIBBLE' > "$(pane '#{pane_tty}')"
wait_for SCRIBBLE
kill -CONT "$pid"
wait_until 3 "SIGCONT did not repaint the screen" '[ "$(screen)" = "$whole" ]'

keys Escape
wait_for "$QUESTION"
keys y
wait_until 5 "DELVEX did not end" '! kill -0 "$pid" 2>/dev/null'
[ "$(pane '#{alternate_on}')" = 0 ] || fail "the full-screen mode is on after the end"
echo "jobs_test: ok"
