#!/usr/bin/env bash
# DELVEX under the small limits a shell can set: a 64 KiB stack, few file descriptors, little
# memory, and an empty drive. Each either works or says on stderr what it lacks, never as a
# crash or as another cause.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
for d in a b c d e f g h i j; do
    mkdir -p "$DRIVE/$d/deep"
    for f in 1 2 3 4 5 6 7 8; do : > "$DRIVE/$d/file$f.txt"; : > "$DRIVE/$d/deep/more$f.txt"; done
done

# under LIMITS ARGS...: DELVEX started with `ulimit LIMITS` in force.
under() {
    local limits=$1
    shift
    run_at 80 25 DELVEX_THREADS=8 -- bash -c "ulimit $limits && exec \"\$0\" \"\$@\"" "$BIN_DIR/delvex" "$@"
}

# ---- The index the program builds with no limit, to compare against --------------------------
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
quit
whole=$(od -An -tx1 "$DRIVE/index.dir" | md5sum)
[ "$(stat -c %s "$DRIVE/index.dir")" -gt 0 ] || fail "no records in the first index"

# ---- A 64 KiB stack: the program starts, rebuilds and searches --------------------------------
under "-s 64" i
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
wait_gone "Updating index..."
keys PgDn F
wait_for "$FOUND_PROMPT" 10
quit
[ "$(od -An -tx1 "$DRIVE/index.dir" | md5sum)" = "$whole" ] || fail "the index built in a 64 KiB stack differs"

# ---- Descriptors: enough for the walk alone, eight threads asked for: the index is whole --------
under "-n 10" i
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
wait_gone "Updating index..."
screen | grep -qF "CAN'T" && fail "a rebuild with ten descriptors failed"
quit
[ "$(od -An -tx1 "$DRIVE/index.dir" | md5sum)" = "$whole" ] || fail "the index built with ten descriptors differs"

# ---- Too few descriptors: said at once, and the index is left alone ------------------------------
under "-n 6"
[ "$(wait_exit)" = 1 ] || fail "exit status with six descriptors: $(cat "$WORK/status")"
screen | grep -qF "delvex: too few file descriptors" || fail "six descriptors not named as the cause"
screen | grep -qF "BAD PATH" && fail "six descriptors reported as a bad path"
[ "$(od -An -tx1 "$DRIVE/index.dir" | md5sum)" = "$whole" ] || fail "the index changed"

# ---- Too little memory: said at once, not as a terminal that cannot be used ----------------------
# Not under the sanitizers, whose run-time needs far more address space than any such limit.
if ! ldd "$BIN_DIR/delvex" | grep -qE 'libasan|libtsan'; then
    # The smallest address space the program loads in (--version needs nothing more), then a
    # little above it: too little for the terminal.
    # (Just below it the loader itself may crash: the shell's notice of that is not wanted.)
    lo=4000 hi=200000
    {
        while [ $((hi - lo)) -gt 100 ]; do
            mid=$(((lo + hi) / 2))
            if (ulimit -v $mid && "$BIN_DIR/delvex" --version) > /dev/null 2>&1; then hi=$mid; else lo=$mid; fi
        done
    } 2> /dev/null
    under "-v $((hi + 1000))"
    [ "$(wait_exit)" = 1 ] || fail "exit status with little memory: $(cat "$WORK/status")"
    screen | grep -qF "delvex: out of memory" || fail "the memory limit not named as the cause"
    screen | grep -qF "terminal type" && fail "the memory limit reported as the terminal type"
fi

# ---- An empty drive is a good one ---------------------------------------------------------------
DRIVE=$WORK/empty
mkdir -p "$DRIVE"
run_delvex
wait_for "PRESS ANY KEY" 20
screen | grep -qF "BAD PATH NAME" && fail "an empty drive reads as a bad path"
[ -f "$DRIVE/index.dir" ] && [ "$(stat -c %s "$DRIVE/index.dir")" = 0 ] || fail "no empty index.dir"
[ "$(stat -c %s "$DRIVE/path.dir")" = 5140 ] || fail "no path.dir"
keys Space
wait_for "$FIND_PROMPT"
quit
echo PASS
