#!/usr/bin/env bash
# A new user's first view, in a real terminal: the demo drive of `make run` starts with
# \UTIL\VIEW.COM in the program list; the man page's example that makes less a viewer through a
# symbolic link works as written on a fresh drive; and the man page has each of its sections.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8
unset DELVEX_DRIVE
command -v less >/dev/null || fail "less is not installed"
MAN_PAGE=$SRC_DIR/doc/delvex.1

# ---- The demo drive: its index is there and the viewer is listed at the first start ----------
DRIVE=$WORK/demo
sh "$SRC_DIR/tools/make-demo.sh" "$DRIVE" "$BIN_DIR/demo_index"
[ -f "$DRIVE/path.dir" ] && [ -f "$DRIVE/index.dir" ] || fail "the demo drive has no index"
# Dated back, the index shows whether the first start built it again.
touch -d '2001-02-03 04:05:06' "$DRIVE/index.dir"
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
wait_for "Last index: Feb  3, 2001"
keys R E A D PgDn f
wait_for "$FOUND_PROMPT"
wait_for 'C:\DOCS\READ.ME'
keys Enter
wait_for 'Selected File: \README.TXT'
wait_for '   \UTIL\VIEW.COM'
quit

# ---- The man page's first example, run as it stands there --------------------------------------
# The commands of the first example block (between .nf and .fi), with roff's \- as -.
example=$(awk '/^\.nf$/ { on = 1; next } /^\.fi$/ { if (on) exit } on' "$MAN_PAGE" | sed 's/\\-/-/g')
[ "$(printf '%s\n' "$example" | tail -n 1)" = "delvex i" ] || fail "the example does not end with 'delvex i': $example"
printf '%s\n' "$example" | grep -qxF "ln -s /usr/bin/less TOOLS/LESS.COM" || fail "no ln -s line in: $example"
DRIVE=$WORK/drive
mkdir -p "$DRIVE/DOCS"
printf 'first line of the letter\n' >"$DRIVE/DOCS/LETTER.TXT"
(cd "$DRIVE" && printf '%s\n' "$example" | sed '$d' | sh -e) || fail "the example's commands failed"
[ -L "$DRIVE/TOOLS/LESS.COM" ] || fail "the example made no symbolic link"
run_delvex i
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
# "type LESS in FILE NAME, Down, COM in the extension, PgDn, F"
keys L E S S Down C O M PgDn f
wait_for 'C:\TOOLS\LESS.COM'
# "Enter, then A in SELECTED FILE"
keys Enter
wait_for 'Selected File: \TOOLS\LESS.COM'
keys a
wait_for '   \TOOLS\LESS.COM'
# A file found, Enter, Enter: less shows it; q goes back to FOUND FILES.
keys F3
wait_for "$CONFIG_PROMPT"
keys F3
wait_for "$FIND_PROMPT"
keys DC DC DC DC DC DC DC DC L E T T E R Down DC DC DC T X T PgDn f
wait_for 'C:\DOCS\LETTER.TXT'
keys Enter
wait_for 'Selected File: \DOCS\LETTER.TXT'
keys Enter
wait_for "first line of the letter"
wait_for "(END)"
keys q
wait_for "$FOUND_PROMPT"
row 5 | grep -qF '1 C:\DOCS\LETTER.TXT' || fail "FOUND FILES is not back with the hit"
quit

# ---- Each section of the man page ----------------------------------------------------------------
sections="NAME SYNOPSIS DESCRIPTION OPTIONS ENVIRONMENT FILES EXAMPLES LIMITS EXIT.STATUS SEE.ALSO"
for s in $sections; do
    grep -qE "^\.SH \"?${s}\"?$" "$MAN_PAGE" || fail "the man page has no section $s"
done
# Rendered, where man is installed (it is not among the build's dependencies).
if command -v man >/dev/null; then
    rendered=$(MANWIDTH=80 man -l "$MAN_PAGE" 2>&1)
    for s in $sections; do
        printf '%s\n' "$rendered" | grep -qE "^${s}$" || fail "man -l shows no section $s"
    done
    for text in "ln -s /usr/bin/less TOOLS/LESS.COM" "#!/bin/sh" "CHANGE~1" "65,535 entries" "find(1), locate(1), less(1)"; do
        printf '%s\n' "$rendered" | grep -qF -- "$text" || fail "man -l does not show '$text'"
    done
fi
echo "first_view_test: ok"
