#!/usr/bin/env bash
# The CONFIGURATION window in a real terminal: 'C' turns the screen to the colour scheme at once
# and 'M' back; a starting path that names no directory is refused and a second 'S' takes the
# root; saving \UTIL rebuilds the index, FIND FILES shows the new index's time, and a search
# finds only files below \UTIL.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/UTIL/SUB" "$DRIVE/DOCS"
echo x > "$DRIVE/UTIL/LIST.COM"
echo x > "$DRIVE/UTIL/SUB/X.TXT"
echo x > "$DRIVE/DOCS/A.TXT"

# A first run builds the index; it is then dated back so that the new one can be told apart.
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
keys Escape
wait_for "$QUESTION"
keys y
[ "$(wait_exit)" = 0 ] || fail "first run ended with $(cat "$WORK/status")"
touch -d '2001-02-03 04:05:06' "$DRIVE/index.dir"

run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "Last index: Feb  3, 2001"
wait_for "$FIND_PROMPT"
keys F5
wait_for "$CONFIG_PROMPT"

# Colour at once: light grey on blue outside the windows (0x17), CONFIGURATION on top in light
# grey on red (0x47); the other frames are drawn, the help line too.
keys C
i=0
while ! screen_e | sed -n 9p | grep -qF -- "$(fg 7)$(bg 4)"; do
    i=$((i + 1))
    [ "$i" -gt 200 ] && fail "CONFIGURATION is not light grey on red: $(screen_e | sed -n 9p | cat -v)"
    sleep 0.05
done
line=$(row_e 8)
case "$line" in
    "$(fg 7)$(bg 1)"*) ;;
    *) fail "the screen is not light grey on blue: $(printf '%s' "$line" | cat -v)" ;;
esac
printf '%s' "$line" | grep -qF -- "$(fg 7)$(bg 4)│  ENTER 'C' FOR COLOR" || fail "the prompt is not in 0x47"
row 5 | grep -qF -- " CONFIGURATION " || fail "CONFIGURATION is not on top"
row 4 | grep -qF -- " SELECTED FILE " || fail "no SELECTED FILE frame"
screen | grep -qF -- "F3: NEXT WINDOW" || fail "no help line in colour"

# And back to monochrome: no blue and no red left.
keys m
wait_until 10 "the screen stayed blue after 'm'" '! screen_e | grep -qF -- "$(bg 1)"'
wait_for "$CONFIG_PROMPT"
screen_e | grep -qF -- "$(bg 4)" && fail "red left after 'm'"

# A path that is no directory, then 's' again: the root.
keys Down '\NOSUCH' PgDn s
wait_for '\NOSUCH IS NOT A DIRECTORY'
keys s
wait_gone "$CONFIG_PROMPT"
wait_for "$FIND_PROMPT"
screen | grep -qF -- "Last index: Feb  3, 2001" && fail "the index was not rebuilt for the root"

# \UTIL as the starting path: a new index below it only.
touch -d '2001-02-03 04:05:06' "$DRIVE/index.dir"
keys F5
wait_for "$CONFIG_PROMPT"
keys Down '\UTIL' PgDn s
wait_gone "$CONFIG_PROMPT"
wait_for "$FIND_PROMPT"
wait_for "Last index: "
screen | grep -qF -- "Last index: Feb  3, 2001" && fail "FIND FILES shows the old index"
want=$(LC_ALL=C date -r "$DRIVE/index.dir" '+%H:%M')
row 1 | grep -qF -- "$want" || fail "FIND FILES does not show the new index's time $want: $(row 1)"

# Every file: an empty name and extension.
keys DC DC DC DC DC DC DC DC Down DC DC DC PgDn f
wait_for "$FOUND_PROMPT"
wait_for 'C:\UTIL\LIST.COM'
wait_for 'C:\UTIL\SUB\X.TXT'
screen | grep -qF -- 'A.TXT' && fail "a file outside \\UTIL was found"

keys Escape
wait_for "$QUESTION"
keys y
[ "$(wait_exit)" = 0 ] || fail "status $(cat "$WORK/status")"
# The starting path was saved: path 0 of path.dir (file offset 1044).
[ "$(dd if="$DRIVE/path.dir" bs=1 skip=1044 count=5 status=none)" = '\UTIL' ] || fail "path 0 is not \\UTIL"
echo "config_test: ok"
