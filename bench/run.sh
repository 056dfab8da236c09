#!/bin/bash
# Index rebuild against a plain readdir-and-stat walk and against find, over the same tree of
# about 60,000 entries. Builds the two benchmark programs, writes the tree once under
# BUILD/bench-tree, runs the three in turn for several rounds and prints each one's best time
# and the two ratios. BUILD_DIR (default: build) and ROUNDS (default: 5) can be set.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
rounds=${ROUNDS:-5}

cmake --build "$build" --target rebuild_bench plain_walk >/dev/null
drive=$build/bench-tree      # the drive root; the index files land here
tree=$drive/T                # the tree walked: path \T of the drive
[ -d "$tree" ] || "$root/bench/make_tree.sh" "$tree"

now() { date +%s%N; }
# Runs the command once and prints its wall time in milliseconds.
time_ms() {
    local t0 t1
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    echo $(((t1 - t0) / 1000000))
}

rebuild() { "$build/rebuild_bench" "$drive" '\T'; }
plain() { "$build/plain_walk" "$tree"; }
findwalk() { find "$tree" -printf '%s %T@ %p\n' >/dev/null; }

echo "rebuild: $(rebuild)"
echo "plain:   $(plain)"
findwalk   # warm the caches once

best_rebuild=999999 best_plain=999999 best_find=999999
for ((round = 1; round <= rounds; round++)); do
    # Alternate the order so no one program always runs on the others' warm caches.
    if ((round % 2)); then order="rebuild plain findwalk"; else order="findwalk plain rebuild"; fi
    line="round $round:"
    for prog in $order; do
        ms=$(time_ms $prog)
        line+=" $prog ${ms}ms"
        case $prog in
            rebuild) if ((ms < best_rebuild)); then best_rebuild=$ms; fi ;;
            plain) if ((ms < best_plain)); then best_plain=$ms; fi ;;
            findwalk) if ((ms < best_find)); then best_find=$ms; fi ;;
        esac
    done
    echo "$line"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "best: rebuild ${best_rebuild}ms, plain walk ${best_plain}ms, find ${best_find}ms"
echo "rebuild / plain walk: $(ratio "$best_rebuild" "$best_plain")x (target at most 1.20)"
echo "rebuild / find:       $(ratio "$best_rebuild" "$best_find")x (target at most 1.00)"
