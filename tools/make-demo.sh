#!/bin/sh
# Lays out the demo drive that `make run` starts DELVEX on: a few directories, files with a
# spread of names, sizes and last-write dates over several years, and one viewer script,
# VIEW.COM, that pages its argument with less (or more where less is absent). Its first index and
# a program list holding \UTIL\VIEW.COM are made by DEMO-INDEX (the demo_index tool of the build).
# Usage: make-demo.sh DIR DEMO-INDEX   (an existing DIR is left alone, so the user's index survives)
set -eu
dir=${1:?usage: make-demo.sh DIR DEMO-INDEX}
tool=${2:?usage: make-demo.sh DIR DEMO-INDEX}
[ -d "$dir" ] && exit 0
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
mkdir -p "$(dirname "$dir")"
dir=$(cd "$(dirname "$dir")" && pwd)/$(basename "$dir")
tmp="$dir.tmp.$$"
rm -rf "$tmp"
mkdir -p "$tmp"
cd "$tmp"

mkdir -p DOCS/LETTERS DOCS/REPORTS UTIL GAMES SRC/OLD TEMP
mk() { # mk PATH DATE SIZE-IN-LINES TEXT
    i=0
    : > "$1"
    while [ "$i" -lt "$3" ]; do echo "$4 line $i" >> "$1"; i=$((i + 1)); done
    touch -d "$2" "$1"
}
mk README.TXT       "1989-03-15 09:12:40" 40  "Welcome to the demo drive of DELVEX."
mk AUTOEXEC.BAT     "1991-06-05 17:30:58" 3   "@echo off"
mk CONFIG.SYS       "1991-06-05 17:31:00" 4   "files=40"
mk DOCS/READ.ME     "1994-01-05 08:03:02" 12  "Read me first."
mk DOCS/MANUAL.DOC  "1998-11-30 14:45:10" 200 "Manual chapter"
mk DOCS/LETTERS/ANNA.TXT  "2003-02-14 10:00:00" 20 "Dear Anna"
mk DOCS/LETTERS/BANK.TXT  "2011-09-01 12:34:56" 15 "To the bank"
mk DOCS/REPORTS/Q1-2019.TXT "2019-04-02 16:20:00" 80 "Quarter one"
mk DOCS/REPORTS/Q2-2019.TXT "2019-07-03 16:20:00" 90 "Quarter two"
mk DOCS/REPORTS/annual\ report\ 2020.txt "2021-01-20 11:11:11" 150 "Annual report"
mk GAMES/CHESS.DAT  "1987-12-24 23:59:58" 64  "board"
mk GAMES/SCORES.TXT "2024-08-08 08:08:08" 10  "score"
mk SRC/MAIN.C       "1992-05-05 05:05:04" 120 "int main(void)"
mk SRC/XREAD.C      "1995-10-10 10:10:10" 60  "read things"
mk SRC/OLD/MAIN.BAK "1990-01-01 00:00:00" 110 "old main"
mk TEMP/NOTES.TXT   "2026-06-01 07:15:00" 5   "today's notes"
mk TEMP/longfilename.text "2025-12-31 18:00:00" 7 "a long host name"
head -c 70000 /dev/zero > DOCS/BIG.BIN && touch -d "2008-08-08 08:08:08" DOCS/BIG.BIN

cat > UTIL/VIEW.COM <<'VIEWER'
#!/bin/sh
# Demo viewer: pages the file named by its argument.
if command -v less >/dev/null 2>&1; then exec less -- "$@"; fi
exec more -- "$@"
VIEWER
chmod 755 UTIL/VIEW.COM
touch -d "1993-04-01 12:00:00" UTIL/VIEW.COM UTIL

# The index and the program list, as on a first start after A on \UTIL\VIEW.COM; the drive keeps
# no trace of a failed attempt.
"$tool" "$tmp" '\UTIL\VIEW.COM' || { rm -rf "$tmp"; exit 1; }

cd /
mv "$tmp" "$dir"
