#!/bin/bash
# `make bench`: every figure of bench/README.md in one go, printed as one table with the commands
# behind it. Builds a Release tree of its own (BUILD_DIR, default build-bench), writes the
# benchmark trees once inside it, and measures, each pair run in turn ROUNDS times (default 61) as
# medians of the rounds' ratios:
#   1. the index rebuild, warm, on all cores (its directories read ahead on THREADS threads, the
#      cores it may use up to 8), against the plain single-threaded readdir-and-stat walk,
#      find -printf, fd stating every entry, the raw getdents64+statx probe on as many threads (the
#      physical limit), and a fresh updatedb database;
#   2. the rebuild pinned to one core (taskset) against the plain walk pinned alike; on two and on
#      four cores against itself on one;
#   3. the rebuild against fd with the page cache dropped before every run (COLD_ROUNDS, default
#      21), where this user may drop it, and the rebuild without read-ahead against fd alike;
#   4. search_index over that index against plocate -b on that database, as whole processes;
#   5. start-up to the first complete screen, path.dir present, in a pseudo-terminal;
#   6. bytes sent to the terminal for one Down, one PgDn and one window change in FOUND FILES,
#      and for a Down on the bottom line of its page (the list scrolls by one line);
#   7. peak resident size of a rebuild of the tree, of a 65,535-entry tree and of one directory
#      of 70,000 entries; the system calls per entry of a rebuild of a drive root holding 20,000
#      files with the previous index present (strace -c, when strace is installed);
#   4b. delvex find as a whole process against plocate -b for the same name, over an index and a
#      database of the 65,535-entry tree;
#   4c. the stale-index check of start-up over an index of 511 directories (the path table full);
#   4d. a name search in the live program over the 65,535 records, from the F key to the last byte
#      of FOUND FILES in a pseudo-terminal, beside grep -F over a list of the same entries; and
#      search_once checked over more hits than a signed 16-bit count holds;
#   8. the rebuild as the I command runs it with the screen painted on a pseudo-terminal against
#      the headless one, in turn in one process: on the tree, and on 700 directories at the root
#      (the path table full: a burst of messages);
#   and the write calls of each key of 6;
#   9. the live program: the I key in FIND FILES in a pseudo-terminal, from the key to the last
#      byte of the screen, the first and the third I of one process (LIVE_ROUNDS processes,
#      default 15), warm and with the page cache dropped before each I; the third I against the
#      limit probe on as many threads, fd stating every entry (cold), the probe on one directory of
#      60,000 files with its stats shared among its threads, and pinned to one and two cores the
#      probe on one and two threads; the live program's peak resident size after that directory;
#      and index.dir and path.dir of a rebuild on one thread and on all, byte for byte;
#   10. a block of its own: the whole-tree index on 1,000,000 entries in 50,000 directories (its
#      rebuild against find -printf and the limit probe, WHOLE_ROUNDS pairs, default 11; its
#      stale-index check against the rebuild; a name search key to screen; its peak memory).
# Needs plocate, hyperfine, fd (fdfind) and taskset (`make bench` installs the first three).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
rounds=${ROUNDS:-61}
cold_rounds=${COLD_ROUNDS:-21}

for tool in updatedb plocate hyperfine taskset fdfind; do
    command -v "$tool" >/dev/null ||
        { echo "bench: $tool is missing (make bench installs plocate, hyperfine and fd-find)" >&2; exit 1; }
done

echo "building DELVEX (Release) in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDELVEX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target delvex rebuild_bench plain_walk limit_probe search_once pair_time term_bench paint_bench stale_bench \
    >/dev/null

drive=$build/bench-drive # the drive root; index.dir and path.dir land here
tree=$drive/T            # the tree indexed: path \T of the drive
big=$build/bench-big     # the same shape with 65,535 entries (a full index)
flat=$build/bench-flat   # \T\D holds 70,000 files: one directory larger than the index
wide_root=$build/bench-root # a drive root of 20,000 files, the index files among them
lists=$build/bench-lists # 600 files: more hits than FOUND FILES shows at once
db=$build/bench-plocate.db
[ -d "$tree" ] || bash "$root/bench/make_tree.sh" "$tree" 60000 >&2
[ -d "$big/T" ] || bash "$root/bench/make_tree.sh" "$big/T" 65535 >&2
# numbered DIR FORMAT COUNT MAKE: once, DIR holding COUNT entries named by the seq FORMAT, made
# by MAKE (touch or mkdir).
numbered() {
    [ -d "$1" ] && return 0
    mkdir -p "$1"
    (cd "$1" && seq -f "$2" 1 "$3" | xargs "$4")
}
numbered "$flat/T/D" 'F%05.0f.TXT' 70000 touch
[ -d "$wide_root" ] || { numbered "$wide_root" 'F%05.0f.TXT' 20000 touch && mkdir -p "$wide_root/SUB"; }
crowded=$build/bench-crowded # 700 directories at the root: more than the path table holds
numbered "$crowded" 'd%03.0f' 700 mkdir
# 17 directories at the root with 29 each below them, 8 files in each: 511 directories, as many as
# the path table holds, for the stale-index check.
stale=$build/bench-stale
if [ ! -d "$stale" ]; then
    for top in A B C D E F G H I J K L M N O P Q; do
        for sub in $(seq 10 38); do mkdir -p "$stale/$top/$sub"; done
    done
    find "$stale" -mindepth 1 -type d -exec sh -c 'cd "$1" && touch F1.TXT F2.TXT F3.TXT F4.TXT F5.TXT F6.TXT F7.TXT F8.TXT' _ {} \;
fi
numbered "$lists" 'file%03.0f.txt' 600 touch

rebuild=("$build/rebuild_bench" "$drive" '\T')
rebuild_alone=(env DELVEX_THREADS=1 "$build/rebuild_bench" "$drive" '\T') # no read-ahead
plain=("$build/plain_walk" "$tree")
find_printf=(find "$tree" -printf '%s %T@ %p\n')
fd_stat=(fdfind -H -I --changed-before 2100-01-01 . "$tree") # stats every entry, on its threads
# The threads the rebuild reads with: the cores it may run on, at most 8.
cores=$(nproc)
threads=$((cores < 8 ? cores : 8))
probe=("$build/limit_probe" -j "$threads" "$tree")
# A fresh database each run (pair_time deletes it first), nothing pruned, no visibility check.
updatedb_fresh=(updatedb -U "$tree" -o "$db" -l 0 --prunepaths '' --prunenames '' --prunefs ''
    --prune-bind-mounts no)
name=F198 # one file of every directory: 300 hits

"${rebuild[@]}" >/dev/null                   # the index and path.dir the search reads
"${updatedb_fresh[@]}"                       # the database plocate reads
delvex_hits=$("$build/search_once" "$drive" "$name" 2>/dev/null | wc -l)
plocate_hits=$(plocate -d "$db" -b -c "$name")
# The full tree for delvex find: its index in $big, and a database of it for plocate.
big_db=$build/bench-plocate-big.db
"$build/rebuild_bench" "$big" '\T' >/dev/null
rm -f "$big_db"
updatedb -U "$big/T" -o "$big_db" -l 0 --prunepaths '' --prunenames '' --prunefs '' --prune-bind-mounts no
find_hits=$(cd "$big" && "$build/delvex" find "$name" | wc -l)
# ---- search_once over more hits than a signed 16-bit number holds: every file of the full tree --
big_files=$(find "$big/T" -type f | wc -l)
if ! many=$("$build/search_once" "$big" "" 2>&1 >/dev/null) || [ "$many" != "$big_files matches" ]; then
    echo "bench: search_once over the $big_files files of $big gave '$many' (it must end well and count them)" >&2
    exit 1
fi
big_plocate_hits=$(plocate -d "$big_db" -b -c "$name")
"$build/rebuild_bench" "$stale" '\' >/dev/null

# pair [OPTIONS] -- A... -- B...: "medianA medianB ratio peakA peakB" from pair_time.
pair() { "$build/pair_time" -n "$rounds" "$@" 2>/dev/null; }
# The same commands pinned to the first one, two or four cores.
on1=(taskset -c 0)
on2=(taskset -c 0-1)
on4=(taskset -c 0-3)

echo "timing the warm rebuild pairs ($rounds rounds each) ..." >&2
declare -A r
r[plain]=$(pair -- "${rebuild[@]}" -- "${plain[@]}")
r[find]=$(pair -- "${rebuild[@]}" -- "${find_printf[@]}")
r[fd]=$(pair -- "${rebuild[@]}" -- "${fd_stat[@]}")
r[probe]=$(pair -- "${rebuild[@]}" -- "${probe[@]}")
r[updatedb]=$(pair -b "$db" -- "${rebuild[@]}" -- "${updatedb_fresh[@]}")
r[probe1]=$(pair -- "${probe[@]}" -- "$build/limit_probe" "$tree")
echo "timing the rebuild on 1, 2 and 4 cores ..." >&2
r[one]=$(pair -- "${on1[@]}" "${rebuild[@]}" -- "${on1[@]}" "${plain[@]}")
r[two]=$(pair -- "${on2[@]}" "${rebuild[@]}" -- "${on1[@]}" "${rebuild[@]}")
r[four]=$(pair -- "${on4[@]}" "${rebuild[@]}" -- "${on1[@]}" "${rebuild[@]}")
cold_note=""
if sync && (echo 3 > /proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "timing the cold rebuild pairs ($cold_rounds rounds each, the page cache dropped before each run) ..." >&2
    r[cold]=$("$build/pair_time" -c -n "$cold_rounds" -w 1 -- "${rebuild[@]}" -- "${fd_stat[@]}" 2>/dev/null)
    r[cold1]=$("$build/pair_time" -c -n "$cold_rounds" -w 1 -- "${rebuild_alone[@]}" -- "${fd_stat[@]}" 2>/dev/null)
else
    cold_note="not measured: this user may not drop the page cache (/proc/sys/vm/drop_caches)"
    echo "bench: $cold_note" >&2
fi
big_peak=$(pair -n 3 -w 0 -- "$build/rebuild_bench" "$big" '\T' | awk '{print $4}')
flat_peak=$(pair -n 3 -w 0 -- "$build/rebuild_bench" "$flat" '\T' | awk '{print $4}')
# System calls of a whole run that rebuilds a root of 20,000 files, the previous index present.
calls_per_entry=""
if command -v strace >/dev/null; then
    "$build/rebuild_bench" "$wide_root" '\' >/dev/null
    strace -f -c -o "$build/bench-strace.txt" "$build/rebuild_bench" "$wide_root" '\' >/dev/null
    calls=$(awk '$NF == "total" {print $4}' "$build/bench-strace.txt")
    calls_per_entry=$(awk -v c="$calls" 'BEGIN { printf "%.3f", c / 20001 }')
fi

echo "timing the search, the start-up and the terminal output ..." >&2
csv=$build/bench-search.csv
hyperfine -N --warmup 10 --runs 200 --export-csv "$csv" -n delvex -n plocate \
    "$build/search_once $drive $name" "plocate -d $db -b $name" >/dev/null 2>&1
search_delvex=$(awk -F, '$1 == "delvex" {printf "%.2f", $4 * 1000}' "$csv")
search_plocate=$(awk -F, '$1 == "plocate" {printf "%.2f", $4 * 1000}' "$csv")
# delvex find reads the index of its working directory: both run from $big.
find_csv=$build/bench-find.csv
(cd "$big" && hyperfine -N --warmup 10 --runs 200 --export-csv "$find_csv" -n delvex -n plocate \
    "$build/delvex find $name" "plocate -d $big_db -b $name" >/dev/null 2>&1)
find_delvex=$(awk -F, '$1 == "delvex" {printf "%.2f", $4 * 1000}' "$find_csv")
find_plocate=$(awk -F, '$1 == "plocate" {printf "%.2f", $4 * 1000}' "$find_csv")
read -r stale_median stale_best stale_dirs _ < <("$build/stale_bench" "$stale" 201)
read -r startup_median startup_best < <("$build/term_bench" startup "$build/delvex" "$drive" 21)
read -r bytes_down bytes_pgdn bytes_change writes_down writes_pgdn writes_change bytes_bottom writes_bottom < \
    <("$build/term_bench" bytes "$build/delvex" "$lists")
# ---- A name search in the live program, F to the last byte of FOUND FILES, beside grep -F ------
# over a list of the same 65,535 entries, one path a line, each round one of each.
big_list=$build/bench-big-list.txt
(cd "$big" && find T -mindepth 1) >"$big_list"
read -r key_median key_best key_grep key_grep_ratio key_peak < \
    <("$build/term_bench" search "$build/delvex" "$big" "$name" "$big_list" "$rounds")
echo "timing the rebuild painted against headless ($rounds rounds each) ..." >&2
paint_tree=$("$build/paint_bench" "$drive" '\T' "$rounds")
paint_crowded=$("$build/paint_bench" "$crowded" '\' "$rounds")

# ---- The live program: the I key in a pseudo-terminal ------------------------------------------
live_rounds=${LIVE_ROUNDS:-15}
flat60=$build/bench-flat60 # \T\D holds 60,000 files
numbered "$flat60/T/D" 'F%05.0f.TXT' 60000 touch
# live DRIVE [term_bench options]: "first third third/first against third/against peak".
live() { "$build/term_bench" rebuild "$build/delvex" "$@" 2>/dev/null; }
# same_files DRIVE: whether a rebuild of \T on one thread writes index.dir and path.dir byte for
# byte as one on all threads does.
same_files() {
    DELVEX_THREADS=1 "$build/rebuild_bench" "$1" '\T' >/dev/null
    cp "$1/index.dir" "$build/bench-one-index.dir" && cp "$1/path.dir" "$build/bench-one-path.dir"
    "$build/rebuild_bench" "$1" '\T' >/dev/null
    if cmp -s "$1/index.dir" "$build/bench-one-index.dir" && cmp -s "$1/path.dir" "$build/bench-one-path.dir"; then
        echo same
    else
        echo DIFFER
    fi
}
echo "timing the I key of the live program ($live_rounds rounds each) ..." >&2
declare -A live_r
live_r[same]=$(same_files "$drive")
live_r[same_flat]=$(same_files "$flat60")
live_r[warm]=$(live "$drive" -n "$live_rounds" -- "${probe[@]}")
live_r[flat]=$(live "$flat60" -n "$live_rounds" -- "$build/limit_probe" -j "$threads" -s "$flat60/T")
live_r[one]=$(BENCH_CPUS=0 live "$drive" -n "$live_rounds" -- "${on1[@]}" "$build/limit_probe" "$tree")
live_r[two]=$(BENCH_CPUS=0-1 live "$drive" -n "$live_rounds" -- "${on2[@]}" "$build/limit_probe" -j 2 "$tree")
if [ -z "$cold_note" ]; then live_r[cold]=$(live "$drive" -n "$cold_rounds" -c -- "${fd_stat[@]}"); fi

# ---- The table --------------------------------------------------------------------------------
field() { echo "$1" | awk -v k="$2" '{print $k}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# check VALUE OP LIMIT: "ok" or "MISSED"
check() { awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN { ok = (op == "<=") ? v <= l : v < l; print ok ? "ok" : "MISSED" }'; }
row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$@"; }

cpu=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
echo
echo "DELVEX benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores: $cpu; $(uname -sr); read-ahead on $threads threads"
echo "tree: $(find "$tree" -mindepth 1 | wc -l) entries in $(find "$tree" -mindepth 1 -type d | wc -l) directories; medians of $rounds runs in turn ($cold_rounds when cold); each ratio the median of its rounds' own ratios"
echo
row "Measure" "DELVEX" "Against" "Ratio" "Target" "Result"
row "---" "---:" "---:" "---:" "---" "---"
# pair_row LABEL RESULT [TARGET-TEXT OP LIMIT]: one row of a pair's medians and ratio.
pair_row() {
    local line=$2 result=""
    if [ $# -gt 2 ]; then result=$(check "$(field "$line" 3)" "$4" "$5"); fi
    row "$1" "$(field "$line" 1) ms" "$(field "$line" 2) ms" "$(field "$line" 3)" "${3:-}" "$result"
}
pair_row "rebuild vs find -printf" "${r[find]}" "at most 0.50" "<=" 0.50
pair_row "rebuild vs limit probe ($threads threads each)" "${r[probe]}" "at most 1.50" "<=" 1.50
pair_row "rebuild vs fd (stating every entry)" "${r[fd]}"
pair_row "rebuild vs plain walk (one thread)" "${r[plain]}"
pair_row "rebuild vs updatedb" "${r[updatedb]}"
pair_row "limit probe, $threads threads vs one" "${r[probe1]}"
pair_row "1 core: rebuild vs plain walk" "${r[one]}" "at most 1.10" "<=" 1.10
# A ratio of at most 1 / 1.3 is a speed-up of at least 1.3.
speedup() { awk -v a="$1" 'BEGIN { printf "%.2f", 1 / a }'; }
pair_row "2 cores vs 1: rebuild (speed-up $(speedup "$(field "${r[two]}" 3)"))" "${r[two]}" \
    "speed-up at least 1.3" "<=" 0.7692
pair_row "4 cores vs 1: rebuild (speed-up $(speedup "$(field "${r[four]}" 3)"))" "${r[four]}"
if [ -z "$cold_note" ]; then
    pair_row "cold: rebuild vs fd" "${r[cold]}" "at most 1.00" "<=" 1.00
    pair_row "cold: rebuild without read-ahead vs fd" "${r[cold1]}"
else
    row "cold: rebuild vs fd" "$cold_note" "" "" "at most 1.00" ""
fi
search_ratio=$(ratio "$search_delvex" "$search_plocate")
row "search $name ($delvex_hits / $plocate_hits hits)" "$search_delvex ms" "$search_plocate ms" "$search_ratio" \
    "at most 0.50" "$(check "$search_ratio" "<=" 0.50)"
find_ratio=$(ratio "$find_delvex" "$find_plocate")
row "delvex find $name, 65,535 entries ($find_hits / $big_plocate_hits hits)" "$find_delvex ms" "$find_plocate ms" \
    "$find_ratio" "at most 0.50" "$(check "$find_ratio" "<=" 0.50)"
row "name search $name, 65,535 records: F to the screen (best $key_best)" "$key_median ms" "" "" "at most 1 ms" \
    "$(check "$key_median" "<=" 1)"
row "the same search vs grep -F over a list of the entries" "$key_median ms" "$key_grep ms" "$key_grep_ratio" \
    "at most 0.40" "$(check "$key_grep_ratio" "<=" 0.40)"
row "stale-index check at start-up, $stale_dirs directories (best $stale_best)" "$stale_median ms" "" "" \
    "at most 1 ms" "$(check "$stale_median" "<=" 1)"
row "start-up to first screen (best $startup_best)" "$startup_median ms" "" "" "under 20 ms" \
    "$(check "$startup_median" "<" 20)"
# The bytes of the 16-colour output that came before the 256-colour one, on the same keys.
row "bytes for Down in FOUND FILES" "$bytes_down" "" "" "at most 150, as before" "$(check "$bytes_down" "<=" 150)"
row "bytes for PgDn in FOUND FILES" "$bytes_pgdn" "" "" "at most 311, as before" "$(check "$bytes_pgdn" "<=" 311)"
row "bytes for F3 (window change) in FOUND FILES" "$bytes_change" "" "" "at most 1172, as before" "$(check "$bytes_change" "<=" 1172)"
row "bytes for Down at the bottom of the page in FOUND FILES" "$bytes_bottom" "" "" "at most 150" "$(check "$bytes_bottom" "<=" 150)"
row "write calls for Down in FOUND FILES" "$writes_down" "" "" "at most 3" "$(check "$writes_down" "<=" 3)"
row "write calls for PgDn in FOUND FILES" "$writes_pgdn" "" "" "at most 3" "$(check "$writes_pgdn" "<=" 3)"
row "write calls for F3 (window change) in FOUND FILES" "$writes_change" "" "" "" ""
row "write calls for Down at the bottom of the page in FOUND FILES" "$writes_bottom" "" "" "at most 3" "$(check "$writes_bottom" "<=" 3)"
pair_row "rebuild painted vs headless" "$paint_tree" "at most 1.02" "<=" 1.02
pair_row "rebuild painted vs headless, 700 directories" "$paint_crowded" "at most 1.02" "<=" 1.02
rebuild_peak=$(field "${r[plain]}" 4)
row "peak memory, rebuild of the tree" "$rebuild_peak kB" "" "" "under 8192 kB" "$(check "$rebuild_peak" "<" 8192)"
row "peak memory, rebuild of 65,535 entries" "$big_peak kB" "" "" "under 8192 kB" "$(check "$big_peak" "<" 8192)"
row "peak memory, rebuild of one directory of 70,000" "$flat_peak kB" "" "" "under 8192 kB" "$(check "$flat_peak" "<" 8192)"
if [ -n "$calls_per_entry" ]; then
    row "system calls per entry, rebuild of a 20,000-file root" "$calls_per_entry" "" "" "at most 1.15" \
        "$(check "$calls_per_entry" "<=" 1.15)"
else
    row "system calls per entry, rebuild of a 20,000-file root" "strace missing" "" "" "at most 1.15" ""
fi

# The live program's rows: the I key, third over first, and against what it is held to.
live_ratio_row() { # LABEL LINE FIELD-A FIELD-B FIELD-RATIO LIMIT
    row "$1" "$(field "$2" "$3") ms" "$(field "$2" "$4") ms" "$(field "$2" "$5")" "at most $6" \
        "$(check "$(field "$2" "$5")" "<=" "$6")"
}
live_ratio_row "live I, third vs first of one process" "${live_r[warm]}" 2 1 3 1.05
if [ -z "$cold_note" ]; then
    live_ratio_row "cold: live I, third vs first of one process" "${live_r[cold]}" 2 1 3 1.05
    live_ratio_row "cold: live I (third) vs fd" "${live_r[cold]}" 2 4 5 0.60
else
    row "cold: live I" "$cold_note" "" "" "at most 1.05; at most 0.60 of fd" ""
fi
live_ratio_row "live I (third) vs limit probe ($threads threads)" "${live_r[warm]}" 2 4 5 1.30
live_ratio_row "one directory of 60,000: live I (third) vs probe sharing its stats" "${live_r[flat]}" 2 4 5 1.30
live_ratio_row "1 core: live I (third) vs limit probe (one thread)" "${live_r[one]}" 2 4 5 1.05
live_ratio_row "2 cores: live I (third) vs limit probe (two threads)" "${live_r[two]}" 2 4 5 1.05
flat_live_peak=$(field "${live_r[flat]}" 6)
row "peak memory, live program after one directory of 60,000" "$flat_live_peak kB" "" "" "under 8192 kB" \
    "$(check "$flat_live_peak" "<" 8192)"
row "index.dir and path.dir, all threads vs one (tree; one directory of 60,000)" \
    "${live_r[same]}; ${live_r[same_flat]}" "" "" "same" \
    "$([ "${live_r[same]}" = same ] && [ "${live_r[same_flat]}" = same ] && echo ok || echo MISSED)"

# A command as the shell would need it typed.
show() { printf '%q ' "$@"; }
cat <<EOF

Commands (DELVEX's own work runs in programs linked with the same libraries as delvex):
  rebuild:     $(show "${rebuild[@]}")   (without read-ahead: DELVEX_THREADS=1)
  plain walk:  $(show "${plain[@]}")
  find:        $(show "${find_printf[@]}")
  fd:          $(show "${fd_stat[@]}")
  limit probe: $(show "${probe[@]}")
  updatedb:    $(show "${updatedb_fresh[@]}")  (database deleted before each run)
  pairs:       $build/pair_time -n $rounds [-b $db] -- A -- B   (pinned: taskset -c 0, 0-1 or 0-3 before each command)
  cold pairs:  $build/pair_time -c -n $cold_rounds -w 1 -- REBUILD -- FD   (sync and drop_caches before every run)
  search:      hyperfine -N --warmup 10 --runs 200 '$build/search_once $drive $name' 'plocate -d $db -b $name'   (medians)
  find:        cd $big && hyperfine -N --warmup 10 --runs 200 '$build/delvex find $name' 'plocate -d $big_db -b $name'   (medians)
  key search:  $build/term_bench search $build/delvex $big $name $big_list $rounds   (grep -F $name $big_list beside each F)
  stale check: $build/stale_bench $stale 201   (in-process, the drive started afresh each round; median)
  start-up:    $build/term_bench startup $build/delvex $drive 21
  bytes:       $build/term_bench bytes $build/delvex $lists   (write calls: syscw of /proc/PID/io)
  painting:    $build/paint_bench $drive '\\T' $rounds; $build/paint_bench $crowded '\\' $rounds
  memory:      peak resident size (wait4) of the rebuild runs; $build/rebuild_bench $big '\\T'; $build/rebuild_bench $flat '\\T'
  calls:       strace -f -c $build/rebuild_bench $wide_root '\\'   (after one rebuild there)
  live I:      $build/term_bench rebuild $build/delvex $drive -n $live_rounds [-c] -- COMMAND   (pinned: BENCH_CPUS=0 or 0-1, and taskset for COMMAND)
  sharing:     $build/limit_probe -j $threads -s $flat60/T
EOF

# ---- The whole-tree index, a block of its own: 1,000,000 entries in 50,000 directories
# (make_whole_tree.sh, written once), the whole rebuild warm (read-ahead on the same threads)
# against find -printf and the limit probe, alternating in pairs (WHOLE_ROUNDS, default 11); then
# one whole_bench run: the stale-index check against the rebuild, a name search key to screen
# (101 rounds) and the peak resident size; then the same search in the live program (ROUNDS).
# Cold (WHOLE_COLD_ROUNDS, default 3): the whole rebuild against fd stating every entry, the page
# cache dropped before every run.
whole_rounds=${WHOLE_ROUNDS:-11}
whole_cold_rounds=${WHOLE_COLD_ROUNDS:-3}
whole_drive=$build/bench-whole
[ -d "$whole_drive/T49" ] || bash "$root/bench/make_whole_tree.sh" "$whole_drive" >&2
cmake --build "$build" -j"$(nproc)" --target whole_bench >/dev/null
whole_rebuild=("$build/whole_bench" "$whole_drive" F013 0)
whole_find=(find "$whole_drive/" -printf '%s %T@ %p\n')
whole_probe=("$build/limit_probe" -j "$threads" "$whole_drive")
whole_pair() { "$build/pair_time" -n "$whole_rounds" "$@" 2>/dev/null; }
whole_load_before=$(cut -d' ' -f1-3 /proc/loadavg)
w_find=$(whole_pair -- "${whole_rebuild[@]}" -- "${whole_find[@]}")
w_probe=$(whole_pair -- "${whole_rebuild[@]}" -- "${whole_probe[@]}")
whole_fd=(fdfind -H -I --changed-before 2100-01-01 . "$whole_drive")
if [ -z "$cold_note" ]; then
    w_cold=$("$build/pair_time" -c -n "$whole_cold_rounds" -w 0 -- "${whole_rebuild[@]}" -- "${whole_fd[@]}" 2>/dev/null)
fi
w_out=$("$build/whole_bench" "$whole_drive" F013 101)
# The same search in the live program on the drive whole_bench left in whole-tree mode, F to the
# last byte of FOUND FILES, beside grep -F over a list of the million entries.
whole_list=$build/bench-whole-list.txt
(cd "$whole_drive" && find . -mindepth 1) >"$whole_list"
read -r w_key_median w_key_best w_key_grep w_key_ratio w_key_peak < \
    <("$build/term_bench" search "$build/delvex" "$whole_drive" F013 "$whole_list" "$rounds")
whole_load_after=$(cut -d' ' -f1-3 /proc/loadavg)
w_stale_pct=$(echo "$w_out" | sed -n 's/^stale check [0-9.]* ms (\([0-9.]*\)% .*/\1/p')
w_stale_ms=$(echo "$w_out" | sed -n 's/^stale check \([0-9.]*\) ms.*/\1/p')
w_best=$(echo "$w_out" | sed -n 's/.*key to screen best \([0-9.]*\) ms.*/\1/p')
w_median=$(echo "$w_out" | sed -n 's/.*median \([0-9.]*\) ms;.*/\1/p')
w_hits=$(echo "$w_out" | sed -n 's/^search F013: \([0-9]*\) hits.*/\1/p')
w_peak=$(echo "$w_out" | sed -n 's/.*peak \([0-9]*\) kB.*/\1/p')
cat <<EOT

Whole-tree index: 1,000,000 entries in 50,000 directories ($whole_drive), $whole_rounds alternating
pairs each; load average $whole_load_before before, $whole_load_after after.

EOT
row "Measure" "DELVEX" "Against" "Ratio" "Target" "Result"
row "---" "---:" "---:" "---:" "---" "---"
pair_row "whole rebuild vs find -printf" "$w_find" "at most 0.25" "<=" 0.25
pair_row "whole rebuild vs limit probe ($threads threads each)" "$w_probe" "at most 1.50" "<=" 1.50
if [ -z "$cold_note" ]; then
    pair_row "cold: whole rebuild vs fd ($whole_cold_rounds rounds)" "$w_cold" "at most 0.80" "<=" 0.80
else
    row "cold: whole rebuild vs fd" "$cold_note" "" "" "at most 0.80" ""
fi
row "whole stale-index check, share of the rebuild" "$w_stale_ms ms" "" "$w_stale_pct%" "at most 5%" \
    "$(check "$w_stale_pct" "<=" 5)"
row "whole search F013 ($w_hits hits), key to screen (best $w_best)" "$w_median ms" "" "" "at most 10 ms" \
    "$(check "$w_median" "<=" 10)"
row "peak memory, whole rebuild and searches" "$w_peak kB" "" "" "at most 65536 kB" "$(check "$w_peak" "<=" 65536)"
row "whole search F013, live program: F to the screen (best $w_key_best)" "$w_key_median ms" "$w_key_grep ms" \
    "$w_key_ratio" "at most 10 ms" "$(check "$w_key_median" "<=" 10)"
row "peak memory, live program after the whole searches" "$w_key_peak kB" "" "" "at most 65536 kB" \
    "$(check "$w_key_peak" "<=" 65536)"
cat <<EOT

Commands (whole-tree block):
  whole rebuild: $(show "${whole_rebuild[@]}")
  find:          $(show "${whole_find[@]}")
  limit probe:   $(show "${whole_probe[@]}")
  fd (cold):     $(show "${whole_fd[@]}")
  pairs:         $build/pair_time -n $whole_rounds -- A -- B; cold: $build/pair_time -c -n $whole_cold_rounds -w 0 -- A -- B
  stale, search: $build/whole_bench $whole_drive F013 101
  live search:   $build/term_bench search $build/delvex $whole_drive F013 $whole_list $rounds   (grep -F F013 $whole_list beside each F)
EOT
