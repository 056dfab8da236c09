#!/usr/bin/env bash
# A signal in the middle of a rebuild in a real terminal: SIGTERM, SIGHUP and SIGINT each end
# DELVEX with the terminal back in its normal mode and the earlier index.dir and path.dir
# (starting path, colour scheme, program list) on the disk byte for byte, no old copies left.
# SIGKILL runs no rollback: the next start puts the earlier pair back before anything else.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE"
# About 60,000 entries below \T, so that a rebuild lasts long enough to be interrupted.
"$SRC_DIR/bench/make_tree.sh" "$DRIVE/T" >/dev/null

# path.dir with starting path \T, the colour scheme and one program; no records yet.
colour_path_file "$DRIVE/path.dir" '\T' '\T\A\VIEW.EXE'

# One run of DELVEX with the argument "i" in the pane, between two readings of the pane's
# terminal mode; its pid and its exit status are left in $WORK.
cat > "$WORK/run.sh" <<EOF
cd "$DRIVE"
stty -g > "$WORK/stty.before"
bash -c 'echo \$\$ > "$WORK/pid"; exec "$BIN_DIR/delvex" i'
echo \$? > "$WORK/rc"
stty -g > "$WORK/stty.after"
EOF
# Each run gets a session of its own on the one tmux server (a server killed and started again
# at once can refuse the new session); the previous session goes once the new one is up.
runs=0
run_delvex() {
    rm -f "$WORK/status" "$WORK/pid" "$WORK/rc" "$WORK/stty.before" "$WORK/stty.after"
    local previous=$SESSION
    runs=$((runs + 1))
    SESSION="run$runs"
    start_term 80 25 env DELVEX_DRIVE="$DRIVE" bash "$WORK/run.sh"
    tmux -L "$SOCK" kill-session -t "$previous" 2>/dev/null || true
    wait_for "PRESS ANY KEY" 20
}

# ---- The earlier generation: a whole rebuild from \T -------------------------------------
run_delvex
keys Space
wait_for " FILE NAME: " 30
keys Escape
wait_for "ARE YOU SURE YOU WANT TO QUIT? (Y/N)"
keys y
[ "$(wait_exit 10)" = 0 ] || fail "the first run did not end normally"
[ ! -e "$DRIVE/oldidx.dir" ] && [ ! -e "$DRIVE/oldpath.dir" ] || fail "old copies after a whole rebuild"
records=$(od -An -tu2 -j2 -N2 "$DRIVE/path.dir" | tr -d ' ')
[ "$records" -gt 50000 ] || fail "the earlier index holds only $records records"
cp "$DRIVE/index.dir" "$WORK/old.index"
cp "$DRIVE/path.dir" "$WORK/old.path"

# interrupt SIG: the earlier pair back in place, a run of DELVEX with "i", and SIG sent to it
# once its rebuild has set the old index aside; returns when it has ended.
interrupt() {
    cp "$WORK/old.index" "$DRIVE/index.dir"
    cp "$WORK/old.path" "$DRIVE/path.dir"
    : > "$DRIVE/T/A/added_$1.txt"  # so that a finished rebuild would differ from the old one
    run_delvex
    local pid i=0
    pid=$(cat "$WORK/pid")
    keys Space
    while [ ! -e "$DRIVE/oldidx.dir" ]; do
        i=$((i + 1))
        [ "$i" -gt 2000000 ] && fail "SIG$1: the rebuild never started"
    done
    kill "-$1" "$pid"
    wait_exit 20 >/dev/null
}

for sig in TERM HUP INT; do
    interrupt "$sig"

    num=$(kill -l "$sig")
    [ "$(cat "$WORK/rc")" = $((128 + num)) ] || fail "SIG$sig: exit status $(cat "$WORK/rc"), not $((128 + num))"
    [ "$(cat "$WORK/stty.before")" = "$(cat "$WORK/stty.after")" ] ||
        fail "SIG$sig: terminal mode not restored: $(cat "$WORK/stty.before") / $(cat "$WORK/stty.after")"
    cmp -s "$DRIVE/path.dir" "$WORK/old.path" || fail "SIG$sig: path.dir is not the earlier one"
    cmp -s "$DRIVE/index.dir" "$WORK/old.index" || fail "SIG$sig: index.dir is not the earlier one"
    for f in oldidx.dir oldpath.dir path.new; do
        [ ! -e "$DRIVE/$f" ] || fail "SIG$sig: $f left behind"
    done
    echo "SIG$sig: rolled back, terminal restored"
done

# ---- SIGKILL --------------------------------------------------------------------------------
interrupt KILL
[ "$(cat "$WORK/rc")" = $((128 + 9)) ] || fail "SIGKILL: exit status $(cat "$WORK/rc")"
[ -e "$DRIVE/oldidx.dir" ] || fail "SIGKILL: the earlier index was not set aside when it struck"
# The next start, without "i": the earlier pair is back by the time the title screen is up.
printf 'cd "%s" && exec "%s"\n' "$DRIVE" "$BIN_DIR/delvex" > "$WORK/plain.sh"
rm -f "$WORK/status"
previous=$SESSION
SESSION=after_kill
start_term 80 25 env DELVEX_DRIVE="$DRIVE" bash "$WORK/plain.sh"
tmux -L "$SOCK" kill-session -t "$previous" 2>/dev/null || true
wait_for "PRESS ANY KEY" 20
cmp -s "$DRIVE/path.dir" "$WORK/old.path" || fail "SIGKILL: path.dir is not the earlier one after the next start"
cmp -s "$DRIVE/index.dir" "$WORK/old.index" || fail "SIGKILL: index.dir is not the earlier one after the next start"
for f in oldidx.dir oldpath.dir path.new; do
    [ ! -e "$DRIVE/$f" ] || fail "SIGKILL: $f left behind after the next start"
done
keys Space
wait_for " FILE NAME: " 10
keys Escape
wait_for "ARE YOU SURE YOU WANT TO QUIT? (Y/N)"
keys y
[ "$(wait_exit 10)" = 0 ] || fail "the start after SIGKILL did not end normally"
echo "SIGKILL: the next start put the earlier index back"
echo "signal_test: ok"
