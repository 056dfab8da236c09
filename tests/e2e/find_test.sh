#!/usr/bin/env bash
# `delvex find` as a whole process, with no terminal, over an index the program built: every hit
# as an absolute host path, -0 through xargs, more hits than FOUND FILES holds, the exit statuses
# and the one line on stderr for each refusal, a damaged index, the lock held by another program,
# and nothing written. Then the stale-index notice: a tree changed since its index shows it on the
# message line at start-up until the next key.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/tree
mkdir -p "$DRIVE/Docs/bin" "$DRIVE/many"
echo one >"$DRIVE/readme.txt"
echo two >"$DRIVE/LongFileName.txt"
echo three >"$DRIVE/Docs/notes.dat"
echo four >"$DRIVE/Docs/bin/tool.dat"
(cd "$DRIVE/many" && seq -f 'file%03.0f.txt' 0 599 | xargs touch)
# Everything dated in the past, the directories last: a change made now is a change.
find "$DRIVE" -mindepth 1 -depth -exec touch -d "2020-01-02 03:04:06" {} +

# The first start builds the index (no path.dir yet).
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
row 0 | grep -q CHANGED && fail "a notice right after the first index: $(row 0)"
quit
sums() { md5sum "$DRIVE/index.dir" "$DRIVE/path.dir"; ls -A "$DRIVE"; }
before=$(sums)

# find ARGS... : delvex find in $DRIVE without a terminal; status, stdout and stderr in files.
find_() {
    set +e
    (cd "$DRIVE" && exec "$BIN_DIR/delvex" find "$@" </dev/null >"$WORK/out" 2>"$WORK/err")
    echo $? >"$WORK/rc"
    set -e
}
rc() { cat "$WORK/rc"; }
err() { cat "$WORK/err"; }

find_
[ "$(rc)" = 0 ] && [ ! -s "$WORK/err" ] || fail "find: status $(rc), $(err)"
[ "$(wc -l <"$WORK/out")" = 604 ] || fail "find printed $(wc -l <"$WORK/out") lines, not 604"
# Index order (the root's entries first), host names, absolute paths to files that exist.
[ "$(head -n 2 "$WORK/out")" = "$DRIVE/LongFileName.txt
$DRIVE/readme.txt" ] || fail "the first hits: $(head -n 2 "$WORK/out")"
while IFS= read -r f; do [ -f "$f" ] || fail "not a file: $f"; done <"$WORK/out"

find_ --path '\many' 'FILE'
[ "$(rc)" = 0 ] && [ "$(wc -l <"$WORK/out")" = 600 ] || fail "600 hits: status $(rc), $(wc -l <"$WORK/out") lines"
[ "$(tail -n 1 "$WORK/out")" = "$DRIVE/many/file599.txt" ] || fail "the last of 600: $(tail -n 1 "$WORK/out")"

# The example of the man page: NUL-terminated paths straight into xargs -0.
listed=$(cd "$DRIVE" && "$BIN_DIR/delvex" find -0 --path docs '.dat' | xargs -0 ls -1)
[ "$listed" = "$DRIVE/Docs/bin/tool.dat
$DRIVE/Docs/notes.dat" ] || fail "-0 | xargs -0 ls: $listed"

find_ NOMATCH
[ "$(rc)" = 1 ] && [ ! -s "$WORK/out" ] && [ ! -s "$WORK/err" ] || fail "no hits: status $(rc), $(err)"

# refused EXPECTED-STDERR ARGS...: status 2, nothing on stdout, exactly that one line on stderr.
refused() {
    local want=$1
    shift
    find_ "$@"
    [ "$(rc)" = 2 ] || fail "find $*: status $(rc)"
    [ ! -s "$WORK/out" ] || fail "find $*: printed $(cat "$WORK/out")"
    [ "$(err)" = "$want" ] || fail "find $*: stderr '$(err)', not '$want'"
}
refused 'delvex: \XYZ IS NOT A DIRECTORY' --path '\xyz'
refused "delvex: --from '2026-13-01x' is not a date YYYY-MM-DD" --from 2026-13-01x
refused "delvex: --after '7' is not a time HH:MM" --after 7
refused "delvex: 'TOOLONGNAME' does not fit the FILE NAME (8 characters)" TOOLONGNAME
refused "delvex: 'A?B': the FILE NAME takes no such character" "$(printf 'A\tB')"
refused "delvex: unknown option '--bogus'; see 'delvex --help'" --bogus
refused "delvex: option '--to' needs a value; see 'delvex --help'" --to
refused "delvex: find takes one PATTERN, not also 'B'; see 'delvex --help'" A B

# An index.dir shorter than path.dir says, and no index at all.
cp "$DRIVE/index.dir" "$WORK/index.keep"
head -c 320 "$WORK/index.keep" >"$DRIVE/index.dir"
refused "delvex: index.dir is shorter than path.dir says; start delvex in this directory to build a new index"
cp "$WORK/index.keep" "$DRIVE/index.dir"
touch -r "$WORK/index.keep" "$DRIVE/index.dir"
set +e
(cd "$WORK" && exec "$BIN_DIR/delvex" find --drive . readme >"$WORK/out" 2>"$WORK/err")
status=$?
set -e
[ "$status" = 2 ] && grep -qF "path.dir is missing" "$WORK/err" || fail "no index: status $status, $(err)"

# Another program holds the lock on the index files: find says so, waits, then searches.
flock "$DRIVE" sleep 1 &
holder=$!
sleep 0.2
start=$(date +%s%N)
find_ readme
waited=$((($(date +%s%N) - start) / 1000000))
wait "$holder"
[ "$(rc)" = 0 ] && [ "$(cat "$WORK/out")" = "$DRIVE/readme.txt" ] || fail "under the lock: status $(rc), $(err)"
[ "$(err)" = "delvex: index in use, waiting" ] || fail "under the lock, stderr: $(err)"
[ "$waited" -ge 500 ] || fail "find did not wait for the lock (${waited} ms)"

[ "$(sums)" = "$before" ] || fail "find changed the index files or the directory"

# The stale-index notice: a file added to \DOCS since the index.
echo five >"$DRIVE/Docs/new.txt"
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
wait_for " 1 DIRECTORY CHANGED SINCE THE LAST INDEX"
[ "$(row 0)" = "     1 DIRECTORY CHANGED SINCE THE LAST INDEX" ] || fail "row 0: '$(row 0)'"
keys Right
wait_gone "CHANGED SINCE"
quit
# With i the index is rebuilt at once: no notice, and none at the next start either.
run_delvex i
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
wait_gone "Updating index"
row 0 | grep -q CHANGED && fail "a notice with i: $(row 0)"
quit
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
sleep 0.2
row 0 | grep -q CHANGED && fail "a notice after the rebuild: $(row 0)"
quit
echo "find_test: ok"
