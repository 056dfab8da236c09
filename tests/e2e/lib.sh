# Shared helpers of the end-to-end tests: a private tmux server per test, keys in, screen out.
# Source it from a *_test.sh script; it sets `set -eu` and cleans up on exit.
set -eu

BIN_DIR=${DELVEX_BINARY_DIR:?DELVEX_BINARY_DIR must point at the build directory}
SRC_DIR=${DELVEX_SOURCE_DIR:?DELVEX_SOURCE_DIR must point at the source tree}
SOCK="delvex-e2e-$$-$RANDOM"
SESSION=t
WORK=$(mktemp -d "${TMPDIR:-/tmp}/delvex-e2e-XXXXXX")

cleanup() {
    tmux -L "$SOCK" kill-server 2>/dev/null || true
    chmod -R u+rwX "$WORK" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "---- screen ----" >&2
    tmux -L "$SOCK" capture-pane -p -t "$SESSION" >&2 2>/dev/null || true
    exit 1
}

# start_term COLS ROWS COMMAND... : runs COMMAND in a new detached tmux session of that size.
# TERM and LANG come from the caller's environment (default xterm-256color and C.UTF-8).
# The command's exit status is written to $WORK/status when it ends.
start_term() {
    local cols=$1 rows=$2
    shift 2
    local cmd
    cmd=$(printf '%q ' "$@")
    # A server still shutting down after kill-server refuses the session ("server exited
    # unexpectedly"): try again until a fresh server takes it.
    local tries=0
    until tmux -L "$SOCK" -f /dev/null new-session -d -s "$SESSION" -x "$cols" -y "$rows" \
        "env TERM=${E2E_TERM:-xterm-256color} LANG=${E2E_LANG:-C.UTF-8} LC_ALL=${E2E_LANG:-C.UTF-8} $cmd; echo \$? > $WORK/status; sleep 30"; do
        tries=$((tries + 1))
        [ "$tries" -gt 40 ] && fail "tmux did not start a session"
        sleep 0.05
    done
    tmux -L "$SOCK" set-option -t "$SESSION" remain-on-exit on >/dev/null
}

# sections NAME...: the sections a script is made of. Run with a section's name as its argument,
# the script runs its setup and that section alone (ctest runs each section as a test of its
# own, in parallel; tests/e2e/CMakeLists.txt reads the names from this call); run without one,
# it runs them all. in_section NAME tells whether section NAME is to run.
E2E_SECTION=${1:-}
sections() {
    [ -z "$E2E_SECTION" ] && return 0
    local s
    for s in "$@"; do [ "$s" = "$E2E_SECTION" ] && return 0; done
    fail "no section '$E2E_SECTION' (sections: $*)"
}
in_section() { [ -z "$E2E_SECTION" ] || [ "$E2E_SECTION" = "$1" ]; }

keys() { tmux -L "$SOCK" send-keys -t "$SESSION" "$@"; }
screen() { tmux -L "$SOCK" capture-pane -p -t "$SESSION"; }
# The screen with colour escapes (capture-pane -e).
screen_e() { tmux -L "$SOCK" capture-pane -p -e -t "$SESSION"; }
# Row N (0-based) of the screen.
row() { screen | sed -n "$(($1 + 1))p"; }

# wait_until SECONDS MESSAGE CONDITION: runs CONDITION (shell text, evaluated each time)
# every 50 ms until it succeeds; fails with MESSAGE after SECONDS.
wait_until() {
    local _limit=$1 _message=$2 _condition=$3 _tries=0
    until eval "$_condition"; do
        _tries=$((_tries + 1))
        [ "$_tries" -gt $((_limit * 20)) ] && fail "$_message"
        sleep 0.05
    done
}

# wait_for TEXT [SECONDS]: waits until TEXT (a fixed string) is on the screen.
wait_for() {
    local text=$1
    wait_until "${2:-10}" "timed out waiting for '$text'" 'screen | grep -qF -- "$text"'
}

# wait_exit [SECONDS]: waits until the program has ended; prints its exit status.
wait_exit() {
    wait_until "${1:-10}" "program did not end" '[ -s "$WORK/status" ]'
    cat "$WORK/status"
}

resize() { tmux -L "$SOCK" resize-window -t "$SESSION" -x "$1" -y "$2"; }

# The 256-colour palette entries that draw the PC's 16 colours with the tests' TERM
# (xterm-256color): fg N and bg N give the escape that sets PC colour N.
PC256=(16 19 34 37 124 127 130 248 240 63 83 87 203 207 227 231)
fg() { printf '\e[38;5;%sm' "${PC256[$1]}"; }
bg() { printf '\e[48;5;%sm' "${PC256[$1]}"; }
# row_e N: screen row N (0-based) with its colour escapes, as from the terminal's default
# colours (a capture of the whole screen carries each row's colours on from the row before).
row_e() { tmux -L "$SOCK" capture-pane -p -e -t "$SESSION" -S "$1" -E "$1"; }
# colours_at N TEXT: the foreground and the background escape in force where TEXT starts on
# screen row N, the last of each kind before it (erased blanks take a background only).
colours_at() {
    local line prefix
    line=$(row_e "$1")
    prefix=${line%%"$2"*}
    printf '%s' "$prefix" | awk 'BEGIN { RS = "\033" }
        /^\[[0-9;:]*m/ {
            p = substr($0, 2, index($0, "m") - 2)
            if (p == "" || p == "0") { fg = ""; bg = "" }
            else if (p ~ /^(3[0-9]|9[0-7])$/ || p ~ /^38[;:]/) fg = p
            else if (p ~ /^(4[0-9]|10[0-7])$/ || p ~ /^48[;:]/) bg = p
        }
        END { if (fg != "") printf "\033[%sm", fg; if (bg != "") printf "\033[%sm", bg }'
}
# backgrounds FIRST LAST: the 256-colour backgrounds set on lines FIRST..LAST of the capture
# (1-based), each once, one a line.
backgrounds() {
    screen_e | sed -n "$1,$2p" | grep -oE $'\e\\[48;5;[0-9]+m' | grep -oE '[0-9]+m' | tr -d m | sort -un || true
}

# Texts the scripts wait for.
FIND_PROMPT=" FILE NAME: "
FOUND_PROMPT=" PRESS <RETURN> TO SELECT MARKED FILE "
SELECTED_PROMPT=" ENTER 'A' TO ADD SELECTED FILE TO PROGRAM LIST: "
CONFIG_PROMPT=" ENTER 'C' FOR COLOR OR 'M' FOR MONOCHROME: "
QUESTION="ARE YOU SURE YOU WANT TO QUIT? (Y/N)"
HELP="F3: NEXT WINDOW          F5: PREVIOUS WINDOW            Esc: QUIT"

# run_delvex ARGS... : DELVEX in a fresh 80x25 terminal, with $DRIVE as its drive and working
# directory.
run_delvex() {
    run_at 80 25 -- "$BIN_DIR/delvex" "$@"
}

# run_at COLS ROWS [VAR=VALUE...] [-- COMMAND...]: as run_delvex, in a terminal of that size
# and with those variables set; COMMAND (default DELVEX) runs in $DRIVE.
run_at() {
    local cols=$1 rows=$2
    shift 2
    local envs=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1") && shift; done
    [ $# -gt 0 ] && shift
    [ $# -gt 0 ] || set -- "$BIN_DIR/delvex"
    rm -f "$WORK/status"
    tmux -L "$SOCK" kill-server 2>/dev/null || true
    start_term "$cols" "$rows" env "${envs[@]}" DELVEX_DRIVE="$DRIVE" bash -c 'cd "$0" && exec "$@"' "$DRIVE" "$@"
}

# quit: Esc, "y" to the question, and the program ends with status 0.
quit() {
    keys Escape
    wait_for "$QUESTION"
    keys y
    [ "$(wait_exit)" = 0 ] || fail "exit status $(cat "$WORK/status")"
}

# wait_gone TEXT: waits until TEXT is no longer on the screen.
wait_gone() {
    local text=$1
    wait_until 10 "'$text' stayed on the screen" '! screen | grep -qF -- "$text"'
}

# colour_path_file FILE START PROGRAM: a path.dir of the one path START, no records yet, the
# colour scheme and the one program PROGRAM (START and PROGRAM as DOS paths, ASCII).
colour_path_file() {
    local used=$((${#2} + 1))
    local word
    word=$(printf '\\x%02x\\x%02x' $((used & 255)) $((used >> 8)))
    {
        printf "\x01\x00\x00\x00$word\x00\x00\x00\x00\x01\x00\x01\x00"; head -c 6 /dev/zero  # header
        printf "\x00\x00$word"; head -c 1020 /dev/zero                                    # offsets
        printf '%s\0' "$2"; head -c $((3584 - used)) /dev/zero                           # path text
        printf '%s\0' "$3"; head -c $((512 - ${#3} - 1)) /dev/zero                       # program list
    } > "$1"
    [ "$(stat -c %s "$1")" = 5140 ] || fail "hand-made path.dir is not 5140 bytes"
}

# cells: the screen with the visible attributes of each run of characters ({fg..b..} before
# the run), written the same way however the terminal got there: a blank's foreground colour
# cannot be seen, so it is left out, and blanks at the end of a row are dropped because tmux
# captures a cleared end of row and one drawn in blanks differently.
cells() {
    screen_e | awk '
        function effective(ch) {
            if (ch == " " && !rev) return "b" bg (blink ? "k" : "")
            return "f" fg "b" bg (bold ? "B" : "") (blink ? "k" : "") (rev ? "R" : "")
        }
        function sgr(list,   n, p, i, c) {
            n = split(list, p, ";")
            if (list == "") { n = 1; p[1] = 0 }
            for (i = 1; i <= n; i++) {
                c = p[i] + 0
                if (c == 0) { fg = "d"; bg = "d"; bold = 0; blink = 0; rev = 0 }
                else if (c == 1) bold = 1
                else if (c == 22) bold = 0
                else if (c == 5) blink = 1
                else if (c == 25) blink = 0
                else if (c == 7) rev = 1
                else if (c == 27) rev = 0
                else if (c == 39) fg = "d"
                else if (c == 49) bg = "d"
                else if (c == 38 || c == 48) { if (c == 38) fg = "x" p[i + 2]; else bg = "x" p[i + 2]; i += 2 }
                else if ((c >= 30 && c <= 37) || (c >= 90 && c <= 97)) fg = c
                else if ((c >= 40 && c <= 47) || (c >= 100 && c <= 107)) bg = c
            }
        }
        BEGIN { fg = "d"; bg = "d" }
        {
            line = $0; out = ""; last = ""
            while (length(line) > 0) {
                if (match(line, /^\033\[[0-9;]*m/)) {
                    sgr(substr(line, 3, RLENGTH - 3)); line = substr(line, RLENGTH + 1); continue
                }
                ch = substr(line, 1, 1); line = substr(line, 2)
                e = effective(ch)
                if (e != last) { out = out "{" e "}"; last = e }
                out = out ch
            }
            sub(/( |\{[^}]*\})+$/, "", out)
            print out
        }
    '
}

# settle [N]: waits until the screen has not changed for N (default 1) looks 0.2 s apart;
# prints it as cells gives it. tmux hands a burst of resizes to the program a few at a time,
# up to a quarter of a second apart, so a burst needs a longer quiet spell.
settle() {
    local a b i=0 quiet=0
    a=$(cells)
    while [ "$quiet" -lt "${1:-1}" ]; do
        sleep 0.2
        b=$(cells)
        if [ "$a" = "$b" ]; then quiet=$((quiet + 1)); else quiet=0; fi
        a=$b
        i=$((i + 1))
        [ "$i" -gt 50 ] && fail "the screen does not settle"
    done
    printf '%s\n' "$a"
}
