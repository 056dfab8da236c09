#!/usr/bin/env bash
# The index files and the settings in them survive, in a real terminal: a starting directory
# renamed away leaves the earlier index and settings in place with " BAD PATH NAME" shown until
# the next key; another program holding the lock on the index files (flock(1) on the directory
# that holds them) makes DELVEX wait with "Index in use, wait.." at start-up and at the I command.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/PROJECTS/SUB"
echo a > "$DRIVE/PROJECTS/A.TXT"
echo b > "$DRIVE/PROJECTS/SUB/B.TXT"

# path.dir with starting path \PROJECTS, the colour scheme and one program; no index yet.
colour_path_file "$DRIVE/path.dir" '\PROJECTS' '\PROJECTS\VIEW.EXE'

# ---- The first index of \PROJECTS ---------------------------------------------------------
run_delvex i
wait_for "PRESS ANY KEY" 10
keys Space
wait_for "$FIND_PROMPT"
wait_for "Last index: "
quit
records=$(od -An -tu2 -j2 -N2 "$DRIVE/path.dir" | tr -d ' ')
[ "$records" = 3 ] || fail "the index of \\PROJECTS holds $records records, not 3"
cp "$DRIVE/index.dir" "$WORK/index.before"
cp "$DRIVE/path.dir" "$WORK/path.before"

# ---- The starting directory renamed away: "i" finds it gone ---------------------------------
mv "$DRIVE/PROJECTS" "$DRIVE/WORK"
run_delvex i
wait_for "PRESS ANY KEY" 10
keys Space
wait_for '\PROJECTS\*.* BAD PATH NAME'
sleep 0.5
screen | grep -qF '\PROJECTS\*.* BAD PATH NAME' || fail "the message did not stay until the next key"
cmp -s "$DRIVE/index.dir" "$WORK/index.before" || fail "index.dir is not the earlier one"
cmp -s "$DRIVE/path.dir" "$WORK/path.before" || fail "path.dir is not the earlier one"
for f in oldidx.dir oldpath.dir path.new; do [ ! -e "$DRIVE/$f" ] || fail "$f left behind"; done
keys Down
wait_gone 'BAD PATH NAME'
# The settings are still there: CONFIGURATION shows the starting path and the colour scheme.
keys F5
wait_for "$CONFIG_PROMPT"
row 10 | grep -qF '\PROJECTS' || fail "CONFIGURATION does not show \\PROJECTS: $(row 10)"
row 8 | grep -qF "MONOCHROME: c" || fail "CONFIGURATION does not show the colour scheme: $(row 8)"
quit
mv "$DRIVE/WORK" "$DRIVE/PROJECTS"

# ---- Another program holds the lock -----------------------------------------------------------
# The holder lets go when told to, or when the test ends in any way (its directory is gone).
holder=""
hold_lock() {
    rm -f "$WORK/release" "$WORK/held"
    flock "$DRIVE" -c "touch '$WORK/held'; while [ -d '$WORK' ] && [ ! -e '$WORK/release' ]; do sleep 0.05; done" \
        >/dev/null 2>&1 &
    holder=$!
    wait_until 10 "flock never took the lock" '[ -e "$WORK/held" ]'
}
trap 'touch "$WORK/release" 2>/dev/null; [ -z "$holder" ] || wait "$holder" 2>/dev/null; cleanup' EXIT

hold_lock
run_delvex
wait_for "Index in use, wait.." 10
sleep 0.3
screen | grep -qF "PRESS ANY KEY" && fail "start-up went on while the lock was held"
touch "$WORK/release"
wait_for "PRESS ANY KEY" 10
keys Space
wait_for "$FIND_PROMPT"

# The I command of FIND FILES waits in the same way, then rebuilds.
hold_lock
keys PgDn i
wait_for "Index in use, wait.." 10
sleep 0.3
cmp -s "$DRIVE/path.dir" "$WORK/path.before" || fail "path.dir changed while the lock was held"
touch "$WORK/release"
wait_gone "Index in use, wait.."
wait_for "Last index: "
quit
[ "$(od -An -tu2 -j2 -N2 "$DRIVE/path.dir" | tr -d ' ')" = 3 ] || fail "the new index does not hold 3 records"
[ "$(stat -c %s "$DRIVE/index.dir")" = 96 ] || fail "index.dir is not 3 x 32 bytes"
for f in oldidx.dir oldpath.dir path.new; do [ ! -e "$DRIVE/$f" ] || fail "$f left behind"; done
[ "$(dd if="$DRIVE/path.dir" bs=1 skip=4628 count=18 status=none)" = '\PROJECTS\VIEW.EXE' ] ||
    fail "the program list is gone"
echo "settings_test: ok"
