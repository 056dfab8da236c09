#!/usr/bin/env bash
# A search in a real terminal: READ typed into FIND FILES, PgDn and F; FOUND FILES with its
# header and lines; Enter on to SELECTED FILE and F5 back; I with the new last-index time; R
# with the defaults back; Esc y to quit.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

TREE=$WORK/tree
mkdir -p "$TREE/docs"
echo one > "$TREE/readme.txt"
echo two > "$TREE/docs/read.me"
echo three > "$TREE/other.txt"
touch -d "2021-03-04 05:06:08" "$TREE/readme.txt"
touch -d "1999-12-31 23:59:58" "$TREE/docs/read.me"
touch -d "2010-01-01 12:00:00" "$TREE/other.txt"

start_term 80 25 env DELVEX_DRIVE="$TREE" bash -c 'cd "$0" && exec "$@"' "$TREE" "$BIN_DIR/delvex"
wait_for "PRESS ANY KEY" 20
keys Space
wait_for " FILE NAME: "

FILL8="░░░░░░░░"
# pad TEXT: TEXT with blanks up to 45 characters, as a list line has it before its date.
pad() { printf '%-45s' "$1"; }

keys R E A D
wait_for "READ░░░░.░░░"
keys NPage F
wait_for "Found     2 Files"
# Root entries come first, then those of \DOCS; the root file has no second backslash.
screen | grep -qF "$(pad "  1 C:\\README.TXT")Mar  4, 2021  05:06:08" || fail "line 1"
screen | grep -qF "$(pad "  2 C:\\DOCS\\READ.ME")Dec 31, 1999  23:59:58" || fail "line 2"
screen | grep -qF "OTHER.TXT" && fail "OTHER.TXT is not a hit"

# Down marks line 2; Enter takes it on to SELECTED FILE, F5 comes back to the same list.
keys Down Enter
wait_for " ENTER 'A' TO ADD SELECTED FILE TO PROGRAM LIST: "
screen | grep -qF "READ.ME" || fail "SELECTED FILE does not show the marked file"
keys F5
wait_for " PRESS <RETURN> TO SELECT MARKED FILE "
wait_for "Found     2 Files"

# An old stamp on index.dir shows on entering FIND FILES; I rebuilds and shows today.
touch -d "2001-02-03 04:05:06" "$TREE/index.dir"
keys F5
wait_for " FILE NAME: "
wait_for " Last index: Feb  3, 2001  04:05:06"
keys NPage I
wait_for " Last index: $(date +'%b %e, %Y')" 20
screen | grep -qF "Updating index" && fail "the rebuild message stayed"

# R puts the defaults back: FILE NAME and extension empty, PATH a lone backslash.
keys R
wait_for "$FILL8.░░░"
screen | grep -qF "READ░░░░" && fail "FILE NAME kept its text"
screen | grep -qF " PATH:    \\░░░" || fail "PATH default"

keys Escape
wait_for "ARE YOU SURE YOU WANT TO QUIT? (Y/N)"
keys y
[ "$(wait_exit)" = 0 ] || fail "exit status"
echo "search e2e: ok"
