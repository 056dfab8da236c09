#!/usr/bin/env bash
# --whole and --classic where the working directory cannot be written (a user without write
# permission there): the program ends at once with one line on standard error and status 2, the
# terminal given back, and the mode, the index and the program list stay as they were.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

DRIVE=$WORK/drive
mkdir -p "$DRIVE/A"
echo x >"$DRIVE/A/X.TXT"
# Root is not stopped by permissions: run as root, the refused runs are made as nobody, with a
# copy of the program that nobody may run; anyone else is stopped by the mode 555 itself.
cp "$BIN_DIR/delvex" "$WORK/delvex"
chmod 755 "$WORK" "$WORK/delvex"
as_nobody() {
    if [ "$(id -u)" = 0 ]; then
        run_at 80 25 -- setpriv --reuid=65534 --regid=65534 --clear-groups "$WORK/delvex" "$@"
    else
        run_at 80 25 -- "$WORK/delvex" "$@"
    fi
}

# refused OPTION TEXT: OPTION run as nobody ends with status 2 and TEXT on the screen of the shell,
# the files as they were.
refused() {
    local before after
    before=$(ls -l --time-style=full-iso "$DRIVE"; md5sum "$DRIVE"/*.dir)
    chmod 555 "$DRIVE"
    as_nobody "$1"
    [ "$(wait_exit)" = 2 ] || fail "$1 in a directory nobody may write: exit status $(cat "$WORK/status")"
    local text=$2  # the screen's lines joined, as the line is longer than a row
    wait_until 10 "no '$text' on the screen" 'screen | tr -d "\n" | grep -qF -- "$text"'
    screen | grep -qF "$FIND_PROMPT" && fail "$1 went on to the windows"
    chmod 755 "$DRIVE"
    after=$(ls -l --time-style=full-iso "$DRIVE"; md5sum "$DRIVE"/*.dir)
    [ "$before" = "$after" ] || fail "$1 changed the files: $before / $after"
}

# A classic index first, then --whole refused.
run_delvex
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
quit
refused --whole "delvex: cannot turn whole-tree indexing on: cannot create whole.dir in the working directory: Permission denied"
[ ! -e "$DRIVE/whole.dir" ] || fail "whole.dir appeared"

# Whole-tree mode on, then --classic refused: the mode stays on.
run_delvex --whole
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
quit
refused --classic "delvex: cannot turn whole-tree indexing off: cannot remove whole.dir from the working directory: Permission denied"
[ -e "$DRIVE/whole.dir" ] || fail "whole.dir vanished"
echo "whole_refused_test: ok"
