#!/bin/bash
# console_demo in a real terminal: box characters, the light shade and colours as the terminal
# shows them, the plain-ASCII look-alikes outside UTF-8, the notice of a too small terminal,
# keys decoded from the terminal's sequences, the terminal restored after fatal signals, and the
# refusal to run without a terminal.
. "$(dirname "$0")/lib.sh"

DEMO="$BIN_DIR/console_demo"
[ -x "$DEMO" ] || fail "console_demo not built"

# Ends the tmux server of the previous run so that the next start_term begins afresh.
stop_term() {
    tmux -L "$SOCK" kill-server 2>/dev/null || true
    rm -f "$WORK/status"
}

# The pid of console_demo running in the pane.
demo_pid() {
    local shell_pid
    shell_pid=$(tmux -L "$SOCK" display-message -p -t "$SESSION" '#{pane_pid}')
    pgrep -P "$shell_pid" -x console_demo
}

# --- UTF-8: the IBM graphics characters and the colours of the attributes -------------------
start_term 80 25 "$DEMO"
wait_for "PRESS KEYS"
row 2 | grep -qF "   ┌─────────────────────────────┐" || fail "top border of the first box"
row 4 | grep -qF "   │ WHITE ON MAGENTA            │" || fail "text inside the first box"
row 7 | grep -qF "   └─────────────────────────────┘" || fail "bottom border of the first box"
row 10 | grep -qF "│ GREEN ON BLUE ░░░░░░░░░░    │" || fail "light shade fill"
row 0 | grep -qF "    BLINKING MESSAGE" || fail "message line"
# 0x5F white on magenta, 0x1A light green on blue, 0x87 blinking light grey on black
colours=$(screen_e)
# 256 colours: the fixed palette entries nearest the PC's own colours.
printf '%s' "$colours" | grep -qF "$(fg 15)$(bg 5)WHITE ON MAGENTA" || fail "0x5F is not bright white on magenta"
printf '%s' "$colours" | grep -qF "$(fg 10)$(bg 1)GREEN ON BLUE" || fail "0x1A is not bright green on blue"
printf '%s' "$colours" | grep -qF "$(bg 0)    "$'\e[5m'"$(fg 7)BLINKING MESSAGE" ||
    fail "0x87 is not blinking light grey on black"
[ "$(tmux -L "$SOCK" display-message -p -t "$SESSION" '#{alternate_on}')" = 1 ] || fail "not on the alternate screen"

# Keys from the terminal's sequences, shown by the demo as key codes.
check_key() {
    keys "$1"
    wait_for "KEY $2" 5
}
check_key C-Left 209
check_key C-Right 208
check_key Home 200
check_key End 201
check_key F3 212
check_key F5 214
check_key F12 255
check_key Escape " 27"
check_key M-x 255
check_key C-c "  3"
check_key é 130
check_key Up " 30"
check_key PPage 202
keys q
[ "$(wait_exit)" = 0 ] || fail "demo did not end normally"
[ "$(tmux -L "$SOCK" display-message -p -t "$SESSION" '#{alternate_on} #{cursor_flag}')" = "0 1" ] ||
    fail "terminal not restored after a normal exit"
stop_term

# --- 16 colours and direct colour, from descriptions made here ------------------------------
# 16 colours: the ANSI colours as before (CGA order), in the theme's own shades. Direct
# colour: the PC's colours themselves, black as #000008 (numbers below 8 are the themed ANSI
# colours).
mkdir -p "$WORK/terminfo"
cat > "$WORK/terms.src" <<'EOF'
delvex-16|xterm with 16 colours,
	colors#16, pairs#256, use=xterm-256color,
delvex-direct|xterm with direct colour,
	RGB, colors#0x1000000, pairs#0x10000,
	setab=\E[%?%p1%{8}%<%t4%p1%d%e48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m,
	setaf=\E[%?%p1%{8}%<%t3%p1%d%e38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%d%;m,
	use=xterm-256color,
EOF
tic -x -o "$WORK/terminfo" "$WORK/terms.src" 2>/dev/null || fail "tic cannot compile the test descriptions"
while IFS='|' read -r term magenta blue black; do
    E2E_TERM=$term start_term 80 25 env TERMINFO="$WORK/terminfo" "$DEMO"
    wait_for "PRESS KEYS"
    colours=$(screen_e)
    printf '%s' "$colours" | grep -qF "$magenta" || fail "$term: 0x5F is not $(printf '%s' "$magenta" | cat -v)"
    printf '%s' "$colours" | grep -qF "$blue" || fail "$term: 0x1A is not $(printf '%s' "$blue" | cat -v)"
    [ "$(colours_at 20 'PRESS KEYS')" = "$black" ] ||
        fail "$term: 0x07 is not $(printf '%s' "$black" | cat -v): $(colours_at 20 'PRESS KEYS' | cat -v)"
    stop_term
done <<EOF
delvex-16|$(printf '\e[97m\e[45mWHITE ON MAGENTA')|$(printf '\e[92m\e[44mGREEN ON BLUE')|$(printf '\e[37m\e[40m')
delvex-direct|$(printf '\e[38;2;255;255;255m\e[48;2;170;0;170mWHITE ON MAGENTA')|$(printf '\e[38;2;85;255;85m\e[48;2;0;0;170mGREEN ON BLUE')|$(printf '\e[38;2;170;170;170m\e[48;2;0;0;8m')
EOF

# --- TERM=screen: its description names no Ctrl+cursor keys -------------------------------
E2E_TERM=screen start_term 80 25 "$DEMO"
wait_for "PRESS KEYS"
# Eight colours only: the bright foreground of 0x1A becomes bold green on blue.
screen_e | grep -qF $'\e[1m\e[32m\e[44mGREEN ON BLUE' || fail "0x1A is not bold green on blue with 8 colours"
check_key C-Left 209
check_key Home 200
check_key End 201
check_key F3 212
stop_term

# --- Not UTF-8: plain ASCII look-alikes ---------------------------------------------------
E2E_LANG=C start_term 80 25 "$DEMO"
wait_for "PRESS KEYS"
row 2 | grep -qF "   +-----------------------------+" || fail "ASCII top border"
row 4 | grep -qF "   | WHITE ON MAGENTA            |" || fail "ASCII side borders"
row 10 | grep -qF "| GREEN ON BLUE ::::::::::    |" || fail "ASCII light shade"
screen | LC_ALL=C grep -q $'[\x80-\xff]' && fail "bytes outside ASCII on a non-UTF-8 terminal"
stop_term

# --- Too small, then enlarged ---------------------------------------------------------------
start_term 70 20 "$DEMO"
wait_for "enlarge the terminal"
screen | grep -qF "WHITE ON MAGENTA" && fail "screen drawn into a too small terminal"
resize 80 25
wait_for "WHITE ON MAGENTA"
screen | grep -qF "enlarge the terminal" && fail "notice left on the enlarged screen"
row 10 | grep -qF "│ GREEN ON BLUE ░░░░░░░░░░    │" || fail "screen not repainted whole after enlarging"
# The resize did not reach the program: it is still waiting for its first key.
screen | grep -qE "KEY +[0-9]" && fail "a resize was read as a key"
check_key a " 97"
stop_term

# --- Fatal signals restore the terminal, then end the process by the signal ----------------
for sig in TERM HUP SEGV; do
    start_term 80 25 "$DEMO"
    wait_for "PRESS KEYS"
    pid=$(demo_pid) || fail "no console_demo process"
    kill -"$sig" "$pid"
    status=$(wait_exit)
    expected=$((128 + $(kill -l "$sig")))
    [ "$status" = "$expected" ] || fail "SIG$sig: exit status $status, expected $expected"
    state=$(tmux -L "$SOCK" display-message -p -t "$SESSION" '#{alternate_on} #{cursor_flag}')
    [ "$state" = "0 1" ] || fail "SIG$sig: terminal not restored (alternate_on cursor_flag = $state)"
    stop_term
done

# --- No terminal --------------------------------------------------------------------------
set +e
"$DEMO" </dev/null >"$WORK/out" 2>"$WORK/err"
rc=$?
set -e
[ "$rc" = 1 ] || fail "without a terminal the exit status is $rc, expected 1"
grep -qi "terminal" "$WORK/err" || fail "no message on stderr without a terminal"

echo "console e2e: ok"
