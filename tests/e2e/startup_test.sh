#!/usr/bin/env bash
# Start-up in a real terminal: the title screen of a first start, the first index it leaves
# behind, and which arguments rebuild the index.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/docs/old" "$DRIVE/src"
echo hello > "$DRIVE/readme.txt"
echo notes > "$DRIVE/docs/notes.txt"
echo code > "$DRIVE/src/main.c"

# The character at row R, column C (0-based) of the screen.
cell() { local line; line=$(row "$1"); printf '%s' "${line:$2:1}"; }

mtime() { stat -c %y "$DRIVE/index.dir"; }

# ---- First start: no index yet ------------------------------------------------------------
run_delvex
wait_for "PRESS ANY KEY" 20
line=$(row 11)
[ "${line:34:12}" = "Version 1.10" ] || fail "Version 1.10 not at row 11, column 34: '$line'"
[ "$(cell 15 10)$(cell 15 77)$(cell 23 10)$(cell 23 77)" = "┌┐└┘" ] || fail "box corners"
# One attribute for the whole title screen, light grey on black: no other background anywhere.
# (tmux sends an attribute only where it changes: the first line sets the background.)
backgrounds 1 25 | grep -qx "${PC256[0]}" || fail "title screen is not on black"
[ -z "$(backgrounds 1 25 | grep -vx "${PC256[0]}")" ] || fail "title screen has a background other than black"
[ -f "$DRIVE/index.dir" ] || fail "no index.dir after the first start"
[ "$(stat -c %s "$DRIVE/path.dir")" = 5140 ] || fail "path.dir is not 5140 bytes"
records=$(od -An -tu2 -j2 -N2 "$DRIVE/path.dir" | tr -d ' ')
paths=$(od -An -tu2 -j0 -N2 "$DRIVE/path.dir" | tr -d ' ')
# readme.txt, docs, src, notes.txt, old, main.c (the index files appear once written)
[ "$records" -ge 6 ] || fail "record_count $records"
[ "$paths" = 4 ] || fail "path_count $paths, expected 4"
[ "$(stat -c %s "$DRIVE/index.dir")" = $((records * 32)) ] || fail "index.dir is not 32 x record_count bytes"
[ ! -e "$DRIVE/oldidx.dir" ] && [ ! -e "$DRIVE/oldpath.dir" ] || fail "old index files left behind"
keys Space
wait_for "F3: NEXT WINDOW" 10
wait_for " FILE NAME: " 10
quit

# ---- Arguments that do not rebuild ----------------------------------------------------------
for arg in I x; do
    before=$(mtime)
    sleep 1.1
    run_delvex "$arg"
    wait_for "PRESS ANY KEY" 10
    keys Space
    wait_for " FILE NAME: " 10
    sleep 0.5
    quit
    [ "$(mtime)" = "$before" ] || fail "argument '$arg' rebuilt the index"
done

# ---- A colour path.dir: the title screen is light grey on blue (0x17) -------------------------
cp "$DRIVE/path.dir" "$WORK/path.mono"
printf '\001' | dd of="$DRIVE/path.dir" bs=1 seek=10 conv=notrunc status=none
run_delvex
wait_for "PRESS ANY KEY" 10
# tmux sends an attribute only where it changes, so look at the whole capture: blue is the
# background, and below the message line (whose message blinks on black) no other background
# colour appears.
backgrounds 1 25 | grep -qx "${PC256[1]}" || fail "colour title screen is not on blue"
[ -z "$(backgrounds 2 25 | grep -vx "${PC256[1]}")" ] || fail "colour title screen has a background other than blue"
keys Space
wait_for " FILE NAME: " 10
quit
cp "$WORK/path.mono" "$DRIVE/path.dir"

# ---- "i" rebuilds after the title screen ------------------------------------------------------
before=$(mtime)
sleep 1.1
run_delvex i
wait_for "PRESS ANY KEY" 10
[ "$(mtime)" = "$before" ] || fail "'i' rebuilt before the title screen was left"
keys Space
wait_for " FILE NAME: " 10
quit
[ "$(mtime)" != "$before" ] || fail "argument 'i' did not rebuild the index"
[ "$(stat -c %s "$DRIVE/path.dir")" = 5140 ] || fail "path.dir is not 5140 bytes after 'i'"

echo "PASS startup"
