#!/usr/bin/env bash
# The command line without a terminal, in an empty directory: --help and -h print the usage on
# standard output, --version the version, an unknown option one line on standard error that
# names it; each with its exit status, and the directory stays empty. --drive names the drive
# ahead of DELVEX_DRIVE, and in a terminal the program starts on it.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8

EMPTY=$WORK/empty
mkdir "$EMPTY"
# A drive that does not exist: none of the lines below may get as far as the drive.
export DELVEX_DRIVE=$WORK/nosuch

# cli ARGS... : runs DELVEX in $EMPTY without a terminal; status, stdout and stderr in files.
cli() {
    set +e
    (cd "$EMPTY" && exec "$BIN_DIR/delvex" "$@" </dev/null >"$WORK/out" 2>"$WORK/err")
    echo $? >"$WORK/rc"
    set -e
    [ -z "$(ls -A "$EMPTY")" ] || fail "'delvex $*' left files behind: $(ls -A "$EMPTY")"
}
rc() { cat "$WORK/rc"; }

for opt in --help -h; do
    cli "$opt"
    [ "$(rc)" = 0 ] || fail "$opt: status $(rc), stderr: $(cat "$WORK/err")"
    grep -q "^usage: delvex" "$WORK/out" || fail "$opt: no usage on stdout: $(cat "$WORK/out")"
    for part in "--drive DIR" "--version" "DELVEX_DRIVE" "working directory"; do
        grep -qF -- "$part" "$WORK/out" || fail "$opt: the usage does not name $part"
    done
    [ ! -s "$WORK/err" ] || fail "$opt wrote to stderr: $(cat "$WORK/err")"
done
cp "$WORK/out" "$WORK/usage"

for opt in --version -V; do
    cli "$opt"
    [ "$(rc)" = 0 ] || fail "$opt: status $(rc)"
    [ "$(cat "$WORK/out")" = "delvex 1.10" ] || fail "$opt printed '$(cat "$WORK/out")'"
    [ ! -s "$WORK/err" ] || fail "$opt wrote to stderr: $(cat "$WORK/err")"
done
# The man page is of the same version.
grep -q '^\.TH DELVEX 1 .*"DELVEX 1\.10"' "$SRC_DIR/doc/delvex.1" || fail "the man page is not of version 1.10"

for opt in --bogus -x --drives; do
    cli "$opt"
    [ "$(rc)" = 2 ] || fail "$opt: status $(rc)"
    [ ! -s "$WORK/out" ] || fail "$opt wrote to stdout: $(cat "$WORK/out")"
    [ "$(wc -l <"$WORK/err")" = 1 ] || fail "$opt: not one line on stderr: $(cat "$WORK/err")"
    grep -qF -- "'$opt'" "$WORK/err" || fail "$opt is not named: $(cat "$WORK/err")"
    grep -qF -- "--help" "$WORK/err" || fail "$opt: no pointer to --help: $(cat "$WORK/err")"
done
cli --drive
[ "$(rc)" = 2 ] && grep -qF -- "'--drive' needs a directory" "$WORK/err" || fail "--drive alone: $(rc) $(cat "$WORK/err")"

# Left to right: the first of them decides.
cli --help --bogus
[ "$(rc)" = 0 ] && cmp -s "$WORK/out" "$WORK/usage" || fail "--help --bogus: status $(rc)"
cli --bogus --help
[ "$(rc)" = 2 ] && [ ! -s "$WORK/out" ] || fail "--bogus --help: status $(rc)"

# --drive comes ahead of DELVEX_DRIVE (which names no directory): with it the program gets past
# the drive to the terminal check (status 1), without it the drive is refused (status 2). The
# drive is not the working directory here, so nothing is indexed: the directory stays empty.
cli --drive "$EMPTY"
[ "$(rc)" = 1 ] && grep -q "terminal" "$WORK/err" || fail "--drive DIR: status $(rc), $(cat "$WORK/err")"
cli
[ "$(rc)" = 2 ] && grep -qF "$WORK/nosuch" "$WORK/err" || fail "DELVEX_DRIVE: status $(rc), $(cat "$WORK/err")"
cli --drive "$WORK/nosuch2"
[ "$(rc)" = 2 ] && grep -qF "nosuch2" "$WORK/err" || fail "--drive to nowhere: status $(rc), $(cat "$WORK/err")"

# In a terminal: --drive=DIR with a relative DIR starts on that drive and indexes it, from a
# working directory below its root.
DRIVE=$WORK/drive
mkdir -p "$DRIVE/sub" "$DRIVE/DOCS"
echo x >"$DRIVE/DOCS/FOUND.TXT"
start_term 80 25 bash -c 'cd "$0" && exec "$1" --drive=.. "$2"' "$DRIVE/sub" "$BIN_DIR/delvex" i
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
keys F O U N D PgDn f
wait_for 'C:\DOCS\FOUND.TXT'
keys Escape
wait_for "$QUESTION"
keys y
[ "$(wait_exit)" = 0 ] || fail "status $(cat "$WORK/status")"
[ -f "$DRIVE/sub/path.dir" ] || fail "the index is not in the working directory"
echo "command_line_test: ok"
