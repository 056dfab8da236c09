#!/bin/sh
# Makes sure the tools and libraries DELVEX builds and tests with are installed.
# Missing Debian packages are installed with apt-get when it can be used (as root, or
# through sudo without a password); otherwise this stops with a message naming them.
# Extra package names given as arguments are checked too (e.g. plocate hyperfine for benchmarks).
set -eu

missing=""
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $1"; }

need_cmd cmake cmake
need_cmd g++ g++
need_cmd make make
need_cmd pkg-config pkg-config
need_cmd tmux tmux
need_cmd less less
need_cmd strace strace
if command -v dpkg-query >/dev/null 2>&1; then
    need_pkg libncurses-dev
    need_pkg libgtest-dev
    for extra in "$@"; do need_pkg "$extra"; done
else
    pkg-config --exists ncursesw 2>/dev/null || missing="$missing libncurses-dev"
    [ -f /usr/include/gtest/gtest.h ] || missing="$missing libgtest-dev"
fi

[ -z "$missing" ] && exit 0

echo "DELVEX needs these packages:$missing" >&2
if command -v apt-get >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ]; then
        SUDO=""
    elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
        SUDO="sudo -n"
    else
        echo "Install them with: sudo apt-get install$missing" >&2
        exit 1
    fi
    echo "Installing them with apt-get..." >&2
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq >&2 || true
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq $missing >&2 && exit 0
    echo "apt-get could not install:$missing" >&2
    exit 1
fi
echo "No apt-get here: install these packages with your system's package manager:$missing" >&2
exit 1
