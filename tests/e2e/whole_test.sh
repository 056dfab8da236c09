#!/usr/bin/env bash
# Whole-tree mode in a real terminal: `delvex --whole` builds the extended index once and finds a
# file 50 levels down, which the classic files cannot reach; a later start without the option
# still uses it; `delvex --classic` turns it off, removes its files and rebuilds the classic pair.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
deep=$DRIVE
for i in $(seq 10 59); do deep=$deep/LEVEL$i; done
mkdir -p "$deep"
echo x >"$deep/DEEPFILE.TXT"
echo x >"$DRIVE/TOP.TXT"

# find NAME: types NAME into FILE NAME and searches.
find_name() {
    wait_for "$FIND_PROMPT"
    keys "$@" PgDn f
}

run_delvex --whole
wait_for "PRESS ANY KEY" 20
keys Space
find_name D E E P F I L E
wait_for "Found     1 Files"
# The directory cut to its last 20 characters, then the name.
wait_for 'C:--EL57\LEVEL58\LEVEL59\DEEPFILE.TXT'
screen | grep -qF "PATH DIRECTORY IS FULL" && fail "whole-tree mode reported what the classic files leave out"
quit
for f in whole.dir wholeidx.dir wholedir.dir index.dir path.dir; do
    [ -f "$DRIVE/$f" ] || fail "$f is missing after --whole"
done
[ ! -e "$DRIVE/wholeidx.new" ] || fail "wholeidx.new was left behind"

# Without the option the mode stays, and the index is not rebuilt at start.
before=$(stat -c %Y.%s "$DRIVE/wholeidx.dir")
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
find_name D E E P F I L E
wait_for "Found     1 Files"
quit
[ "$(stat -c %Y.%s "$DRIVE/wholeidx.dir")" = "$before" ] || fail "a start without --whole rebuilt the index"

# delvex find reads the whole-tree index too: the deep file as its host path, status 0; and a
# search with more hits than a signed 16-bit count holds still prints every one.
mkdir -p "$DRIVE/MANY"
(cd "$DRIVE/MANY" && seq 1 33000 | sed 's/^/F/; s/$/.DAT/' | xargs touch)
run_delvex i
wait_for "PRESS ANY KEY" 30
keys Space
wait_for "Last index" 30
quit
out=$(cd "$DRIVE" && "$BIN_DIR/delvex" find DEEPFILE) || fail "delvex find in whole-tree mode: status $?"
[ "$out" = "$deep/DEEPFILE.TXT" ] || fail "delvex find in whole-tree mode printed '$out'"
n=$(cd "$DRIVE" && "$BIN_DIR/delvex" find .DAT | wc -l)
[ "$n" = 33000 ] || fail "delvex find .DAT printed $n paths, not 33000"
rm -rf "$DRIVE/MANY"

# --classic: the classic files only, which end at 40 characters of path, rebuilt so that the
# message says what they leave out (the whole-tree rebuild that wrote them kept quiet).
run_delvex --classic
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "PATH NAME IS TOO LONG" 20
find_name D E E P F I L E
wait_for "Found No  Files"
quit
for f in whole.dir wholeidx.dir wholedir.dir; do
    [ ! -e "$DRIVE/$f" ] || fail "$f is still there after --classic"
done
echo "whole_test: ok"
