#!/usr/bin/env bash
# Every screen reaching the user in a real terminal: the screen in terminals of many sizes
# (80x24 shows rows 0-23, larger ones centre it in the default colours, smaller ones show the
# notice and drop the keys typed meanwhile), the fill character in each locale, the PC's
# brown in 256 colours, messages of long work on a slow disk, an incomplete index that says so,
# one write per paint, and a lost terminal with hang-ups ignored. Each section runs alone when
# named as the argument (after the setup up to the first section), all of them without one.
. "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8
sections sizes small centred notice locales colours writes slow full hangup

DRIVE=$WORK/drive
mkdir -p "$DRIVE/docs"
for i in $(seq 1 40); do echo "$i" > "$DRIVE/file$i.txt"; done
echo notes > "$DRIVE/docs/notes.txt"

# Leak checking cannot run under strace (a sanitizer build of the tests).
UNTRACED_LEAKS="ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# The text of row R from column C on, N characters.
at() { local line; line=$(row "$1"); printf '%s' "${line:$2:$3}"; }

# The first start builds the index; every run below finds it.
run_at 80 25
wait_for "PRESS ANY KEY" 20
keys Space
wait_for "$FIND_PROMPT"
quit

# ---- Sizes: where " FIND FILES " and the help line land, or the notice ------------------------
if in_section sizes; then
    while read -r cols rows top left; do
        run_at "$cols" "$rows"
        if [ "$top" = - ]; then
            wait_for "nlarge" 20
            [ -z "$(screen | sed 1d | tr -d ' \n')" ] || fail "${cols}x$rows: more than the notice"
            keys Escape
            sleep 0.3
            screen | grep -qF "$QUESTION" && fail "${cols}x$rows: a key reached the program behind the notice"
            continue
        fi
        wait_for "PRESS ANY KEY" 20
        [ "$(at "$((top + 11))" "$((left + 34))" 12)" = "Version 1.10" ] || fail "${cols}x$rows: title screen"
        [ "$(at "$((top + 23))" "$((left + 77))" 1)" = "┘" ] || fail "${cols}x$rows: the title box is not whole"
        keys Space
        wait_for "$FIND_PROMPT"
        [ "$(at "$((top + 2))" "$((left + 24))" 12)" = " FIND FILES " ] ||
            fail "${cols}x$rows: ' FIND FILES ' is not at row $((top + 2)), column $((left + 24))"
        [ "$(at "$((top + 23))" "$((left + 6))" ${#HELP})" = "$HELP" ] || fail "${cols}x$rows: help line"
        [ -z "$(at "$((top + 2))" 0 "$left" | tr -d ' ')" ] || fail "${cols}x$rows: something left of the screen"
        keys Escape
        wait_for "$QUESTION"
        [ "$(at "$top" "$((left + 4))" 36)" = "$QUESTION" ] || fail "${cols}x$rows: the quit question"
        keys y
        [ "$(wait_exit)" = 0 ] || fail "${cols}x$rows: exit status"
    done <<'EOF'
80 24 0 0
81 25 0 0
120 40 7 20
101 31 3 10
79 30 - -
80 23 - -
EOF
fi

# ---- 80x24: every window works, the search too ---------------------------------------------
if in_section small; then
    run_at 80 24
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    keys f i l e 1 NPage F
    wait_for "Found    11 Files"
    row 5 | grep -qF "1 C:\\FILE1.TXT" || fail "80x24: first hit"
    wait_for "$FOUND_PROMPT"
    keys Enter
    wait_for "$SELECTED_PROMPT"
    row 6 | grep -qF "Selected File: \\FILE1.TXT" || fail "80x24: SELECTED FILE"
    keys F3
    wait_for "$CONFIG_PROMPT"
    row 10 | grep -qF " STARTING PATH: " || fail "80x24: CONFIGURATION"
    keys F3
    wait_for "$FIND_PROMPT"
    row 23 | grep -qF "$HELP" || fail "80x24: help line"
    quit
fi

# ---- Centred: the surround in default colours, and a resize moves the screen -----------------
if in_section centred; then
    run_at 120 40
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    [ -z "$(backgrounds 1 7)" ] || fail "120x40: the rows above the screen have a background"
    first=$(screen_e | sed -n 8p)
    before=${first%%$'\e[48;5;'*}
    [ "$before" != "$first" ] || fail "120x40: screen row 0 sets no background"
    [ "$(printf '%s' "$before" | sed $'s/\e\\[[0-9;]*m//g')" = "$(printf '%20s' '')" ] ||
        fail "120x40: not 20 blank default columns left of the screen: $(printf '%s' "$before" | cat -v)"
    resize 100 30
    wait_until 5 "100x30 after a resize: ' FIND FILES ' not at row 4, column 34" \
        '[ "$(at 4 34 12)" = " FIND FILES " ]'
    quit
fi

# ---- Keys typed while the notice is up are dropped -----------------------------------------
if in_section notice; then
    run_at 80 25
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    resize 60 20
    wait_for "nlarge"
    keys A B C
    sleep 0.3
    resize 80 25
    wait_for "$FIND_PROMPT"
    [ "$(at 5 23 12)" = "░░░░░░░░.░░░" ] || fail "keys typed behind the notice reached FILE NAME: '$(at 5 23 12)'"
    keys X
    wait_for "X░░░░░░░.░░░"
    quit
fi

# ---- The fill character in each locale ----------------------------------------------------
if in_section locales; then
    while read -r locale fill; do
        E2E_LANG=$locale run_at 80 25
        wait_for "PRESS ANY KEY" 20
        keys Space
        wait_for "$FIND_PROMPT"
        [ "$(LC_ALL=C.UTF-8 at 5 23 12)" = "$fill" ] || fail "$locale: FILE NAME reads '$(at 5 23 12)', not '$fill'"
        quit
    done <<'EOF'
C.UTF-8 ░░░░░░░░.░░░
C ::::::::.:::
POSIX ::::::::.:::
EOF
fi

# ---- 256 colours: FOUND FILES on the PC's brown, not ANSI colour 3 ---------------------------
if in_section colours; then
    cp "$DRIVE/path.dir" "$WORK/path.mono"
    printf '\001' | dd of="$DRIVE/path.dir" bs=1 seek=10 conv=notrunc status=none
    run_at 80 25
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    keys F3
    wait_for "$FOUND_PROMPT"
    # FOUND FILES (0x6E: yellow on brown) lies on top: rows 3-21, columns 5-75.
    backgrounds 4 22 | grep -qx 130 || fail "FOUND FILES is not on 256-colour 130 (#AF5F00, nearest #AA5500)"
    screen_e | grep -qF "$(fg 14)$(bg 6)" || fail "FOUND FILES text is not yellow on brown"
    screen_e | grep -qE $'\e\\[(4|10)3m' && fail "an ANSI brown (colour 3) went out"
    quit
    cp "$WORK/path.mono" "$DRIVE/path.dir"
fi

# ---- One write per paint ------------------------------------------------------------------
if in_section writes; then
    run_at 80 25 "$UNTRACED_LEAKS" -- strace -f -qq -o "$WORK/writes" -e trace=write,writev "$BIN_DIR/delvex"
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    keys NPage F
    wait_for "Found    41 Files"
    writes() { sleep 0.5 && grep -c 'write' "$WORK/writes"; }
    before=$(writes)
    page=$(screen)
    keys NPage
    wait_until 5 "PgDn changed nothing in FOUND FILES" '[ "$(screen)" != "$page" ]'
    after=$(writes)
    [ $((after - before)) -le 3 ] || fail "PgDn in FOUND FILES took $((after - before)) write calls"
    [ $((after - before)) -ge 1 ] || fail "PgDn in FOUND FILES wrote nothing"
    quit
fi

# ---- A slow disk: the messages of long work are on the screen while it runs ------------------
if in_section slow; then
    # Every directory read waits 20 ms, so a rebuild reads each directory for some 40 ms, spread
    # over the threads that read ahead: 20 directories for each of them (at most 8), so that
    # the first rebuild takes most of a second however many there are.
    threads=${DELVEX_THREADS:-8}
    case $threads in '' | *[!0-9]* | 0) threads=8 ;; esac
    [ "$threads" -gt 8 ] && threads=8
    SLOW=$WORK/slow
    for i in $(seq 1 $((20 * threads))); do mkdir -p "$SLOW/dir$i" && echo "$i" > "$SLOW/dir$i/f.txt"; done
    saved=$DRIVE
    DRIVE=$SLOW
    run_at 80 25 "$UNTRACED_LEAKS" -- strace -f -qq -o /dev/null -e trace=getdents64 -e inject=getdents64:delay_enter=20000 \
        "$BIN_DIR/delvex"
    wait_for "Index file missing, wait.." 20
    screen | grep -qF "PRESS ANY KEY" && fail "slow disk: the rebuild was over before its message was seen"
    wait_for "PRESS ANY KEY" 30
    keys Space
    wait_for "$FIND_PROMPT"
    # Twenty directories change, so the I command has to read them again, slowly.
    for i in $(seq 1 20); do echo new > "$SLOW/dir$i/g.txt"; done
    keys NPage I
    wait_for "Updating index......" 10
    wait_gone "Updating index......"
    [ -z "$(row 0 | tr -d ' ')" ] || fail "slow disk: message left after I: $(row 0)"
    quit
    DRIVE=$saved
fi

# ---- 700 directories at the root: the index says it is incomplete ----------------------------
if in_section full; then
    FULL=$WORK/full
    mkdir -p "$FULL"
    (cd "$FULL" && seq -f 'd%03.0f' 1 700 | xargs mkdir)
    saved=$DRIVE
    DRIVE=$FULL
    run_at 80 25
    wait_for "PRESS ANY KEY" 20
    keys Space
    wait_for "$FIND_PROMPT"
    [ "$(row 0)" = "    PATH DIRECTORY IS FULL \\D700" ] || fail "700 directories, first start: row 0 is '$(row 0)'"
    keys NPage I
    wait_for "$FIND_PROMPT"
    sleep 0.5
    [ "$(row 0)" = "    PATH DIRECTORY IS FULL \\D700" ] || fail "700 directories, after I: row 0 is '$(row 0)'"
    keys Down
    wait_gone "PATH DIRECTORY IS FULL"
    quit
    DRIVE=$saved
fi

# ---- A lost terminal with hang-ups ignored ends the program within a second ------------------
if in_section hangup; then
    run_at 80 25 -- bash -c 'trap "" HUP; echo $$ > "$0/pid"; exec "$1"' "$WORK" "$BIN_DIR/delvex"
    wait_for "PRESS ANY KEY" 20
    pid=$(cat "$WORK/pid")
    kill -0 "$pid" || fail "no DELVEX process"
    tmux -L "$SOCK" kill-server
    i=0
    # (A process that has ended but is not yet reaped counts as ended.)
    while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" | cut -c1)" != Z ]; do
        i=$((i + 1))
        if [ "$i" -gt 20 ]; then
            state=$(ps -o stat=,wchan=,etime= -p "$pid" || true)
            kill -KILL "$pid" 2>/dev/null || true
            fail "DELVEX still runs a second after its terminal went away ($state)"
        fi
        sleep 0.05
    done
fi

echo "PASS screens${E2E_SECTION:+ $E2E_SECTION}"
