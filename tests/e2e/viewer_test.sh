#!/usr/bin/env bash
# Viewing a file in a real terminal: from a drive without an index, find the viewer program,
# add it to the program list, find a text file and view it; the viewer runs in its own
# directory on the file's host path, and afterwards FOUND FILES is back on top with the same
# line marked. A viewer that cannot run leaves its message; the list survives a restart; Esc y
# ends with status 0 and the terminal settings as they were.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
RECORD=$WORK/record.txt
mkdir -p "$DRIVE/UTIL" "$DRIVE/DOCS"
echo text > "$DRIVE/DOCS/A.TXT"
cat > "$DRIVE/UTIL/VIEW.COM" <<EOF
#!/bin/sh
{ echo "argc=\$#"; for a in "\$@"; do echo "arg=\$a"; done; echo "cwd=\$(pwd -P)"; } > '$RECORD'
EOF
chmod +x "$DRIVE/UTIL/VIEW.COM"
printf 'not a program\n' > "$DRIVE/UTIL/BAD.COM"

# DELVEX inside a shell that notes the terminal settings before and after it.
cat > "$WORK/run.sh" <<'EOF'
stty -g > "$1/stty.before"
"$2"
code=$?
stty -g > "$1/stty.after"
exit $code
EOF

run_delvex() {
    run_at 80 25 -- bash "$WORK/run.sh" "$WORK" "$BIN_DIR/delvex"
}

# From SELECTED FILE round to FIND FILES, one window at a time: the window cycle drops keys
# that arrive while it changes windows.
to_find_files() {
    keys F3
    wait_for "$CONFIG_PROMPT"
    keys F3
    wait_gone "$CONFIG_PROMPT"
    wait_for "$FIND_PROMPT"
}

# search NAME EXT: from FIND FILES with FILE NAME on the cursor, replaces the name and the
# extension and runs the search.
search() {
    keys DC DC DC DC DC DC DC DC "$1" Down DC DC DC
    [ -n "$2" ] && keys "$2"
    keys PgDn f
    wait_for "$FOUND_PROMPT"
}

run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"

# The viewer becomes a program: find it, select it and add it.
search VIEW COM
wait_for 'C:\UTIL\VIEW.COM'
keys Enter
wait_for 'Selected File: \UTIL\VIEW.COM'
keys a
wait_for '   \UTIL\VIEW.COM'
# And the file that is no program, as the second entry.
to_find_files
search BAD COM
keys Enter
wait_for 'Selected File: \UTIL\BAD.COM'
keys a
wait_for '   \UTIL\BAD.COM'

# Find the text file, select it, view it with the first program.
to_find_files
search A TXT
wait_for 'C:\DOCS\A.TXT'
keys Enter
wait_for 'Selected File: \DOCS\A.TXT'
keys Up Up Enter    # round the two entries back to the first
wait_until 10 "the viewer did not run" '[ -s "$RECORD" ]'
expected="argc=1
arg=$(realpath "$DRIVE/DOCS/A.TXT")
cwd=$(realpath "$DRIVE/UTIL")"
[ "$(cat "$RECORD")" = "$expected" ] || fail "viewer recorded: $(cat "$RECORD")"

# Back in FOUND FILES, drawn over the frames, with its line marked.
wait_gone "$SELECTED_PROMPT"
wait_for "$FOUND_PROMPT"
screen | grep -qF -- "$HELP" || fail "no help line after the viewer"
row 2 | grep -qF -- " FIND FILES " || fail "no FIND FILES frame after the viewer"
row 3 | grep -qF -- " FOUND FILES " || fail "FOUND FILES is not on top"
row 5 | grep -qF -- '1 C:\DOCS\A.TXT' || fail "the hit is not listed again"
screen | grep -qF -- "$SELECTED_PROMPT" && fail "SELECTED FILE is still drawn"
screen_e | sed -n 6p | grep -qF -- "$(bg 7)  1 C:\\DOCS\\A.TXT" || fail "the hit is not marked"
[ -z "$(row 0 | tr -d ' ')" ] || fail "message after a good launch: $(row 0)"

# The second program cannot run.
rm -f "$RECORD"
keys Enter
wait_for 'Selected File: \DOCS\A.TXT'
keys Down Enter
wait_for "CAN'T EXECUTE \\UTIL\\BAD.COM"
wait_gone "$SELECTED_PROMPT"
wait_for "$FOUND_PROMPT"
[ ! -e "$RECORD" ] || fail "something ran for the bad viewer"

keys Escape
wait_for "ARE YOU SURE YOU WANT TO QUIT? (Y/N)"
keys y
[ "$(wait_exit)" = 0 ] || fail "status $(cat "$WORK/status") after Esc y"
cmp -s "$WORK/stty.before" "$WORK/stty.after" || fail "terminal settings changed: $(cat "$WORK/stty.before") -> $(cat "$WORK/stty.after")"

# The program list is still there after a restart: view the file again with entry 0.
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
search A TXT
keys Enter
wait_for '   \UTIL\BAD.COM'
keys Enter
wait_until 10 "the viewer did not run after a restart" '[ -s "$RECORD" ]'
[ "$(cat "$RECORD")" = "$expected" ] || fail "viewer recorded after a restart: $(cat "$RECORD")"
wait_for "$FOUND_PROMPT"
keys Escape
wait_for "ARE YOU SURE YOU WANT TO QUIT? (Y/N)"
keys y
[ "$(wait_exit)" = 0 ] || fail "status $(cat "$WORK/status") after the second run"
echo "viewer_test: ok"
