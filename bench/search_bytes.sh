#!/bin/bash
# Bytes DELVEX sends to the terminal for one Down and one PgDn in FOUND FILES (targets: at most
# 300 and 4,000). DELVEX runs in an 80x25 tmux pane over a drive of 600 files; once the list is
# on the screen, the pane's output is copied to a file (tmux pipe-pane) around each key alone.
# BUILD_DIR (default: build) names the build directory holding delvex.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake --build "$build" --target delvex >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/delvex-bytes-XXXXXX")
sock="delvex-bytes-$$"
cleanup() {
    tmux -L "$sock" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

drive=$work/drive
mkdir -p "$drive"
for i in $(seq -w 1 600); do : > "$drive/file$i.txt"; done

tmux -L "$sock" -f /dev/null new-session -d -s b -x 80 -y 25 \
    "cd '$drive' && env TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 DELVEX_DRIVE='$drive' '$build/delvex'; sleep 30"

wait_for() {
    local i=0
    until tmux -L "$sock" capture-pane -p -t b | grep -qF -- "$1"; do
        i=$((i + 1))
        [ "$i" -gt 400 ] && { echo "timed out waiting for '$1'" >&2; exit 1; }
        sleep 0.05
    done
}

# measure NAME KEY: the bytes the pane receives from KEY until the screen has settled.
measure() {
    local out=$work/$1.bytes
    sleep 0.5
    tmux -L "$sock" pipe-pane -o -t b "cat > '$out'"
    sleep 0.2
    tmux -L "$sock" send-keys -t b "$2"
    sleep 0.7
    tmux -L "$sock" pipe-pane -t b
    sleep 0.1
    wc -c < "$out"
}

wait_for "PRESS ANY KEY"
tmux -L "$sock" send-keys -t b Space
wait_for " FILE NAME: "
tmux -L "$sock" send-keys -t b NPage F
wait_for "Found   6"

down=$(measure down Down)
pgdn=$(measure pgdn NPage)
echo "Down in FOUND FILES: $down bytes (target at most 300) $([ "$down" -le 300 ] && echo ok || echo MISSED)"
echo "PgDn in FOUND FILES: $pgdn bytes (target at most 4000) $([ "$pgdn" -le 4000 ] && echo ok || echo MISSED)"
