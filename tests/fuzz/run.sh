#!/usr/bin/env bash
# Builds the fuzz harnesses with clang (in build-fuzz) and runs each for SECONDS (default 60)
# on a scratch copy of its seed corpus, so the tree is never changed. Prints per harness the
# executions, the coverage (cov: edges, ft: features, from libFuzzer's last status line) and
# whether a crash was found; exits non-zero when any harness crashed. A crashing input is kept
# under build-fuzz/artifacts/<harness>/.
#   bash tests/fuzz/run.sh [SECONDS]
set -euo pipefail

seconds=${1:-60}
case "$seconds" in
    '' | *[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build-fuzz
harnesses=(index keys names criteria args whole)

sh "$root/tools/ensure-deps.sh" clang libclang-rt-14-dev

CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDELVEX_FUZZ=ON -DDELVEX_TESTS=OFF >/dev/null
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_$h"); done
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" -- --no-print-directory >/dev/null

# The scratch drives of the harnesses go in memory where there is /dev/shm.
scratch_parent=/dev/shm
[ -w "$scratch_parent" ] || scratch_parent=${TMPDIR:-/tmp}
work=$(mktemp -d "$scratch_parent/delvex-fuzz-run-XXXXXX")
trap 'rm -rf "$work"' EXIT
export DELVEX_FUZZ_SCRATCH=$work

# The index harness needs room for a path.dir and more than 512 records after it, from the
# start (libFuzzer would otherwise grow its inputs only slowly beyond the seeds).
options() {
    case "$1" in
        index | whole) echo "-max_len=32768 -len_control=0" ;;
        *) echo "-max_len=4096" ;;
    esac
}

failed=0
printf '%-10s %12s %8s %8s  %s\n' harness executions cov ft result
for h in "${harnesses[@]}"; do
    mkdir -p "$work/$h/corpus" "$work/$h/artifacts"
    cp "$root/tests/fuzz/corpus/$h/"* "$work/$h/corpus/"
    log=$work/$h/log
    rc=0
    # The harnesses change their working directory (the drive layer follows its current
    # directory), so every path handed to libFuzzer is absolute.
    # shellcheck disable=SC2046
    "$build/fuzz_$h" -max_total_time="$seconds" $(options "$h") -print_final_stats=1 \
        -timeout=25 -rss_limit_mb=4096 -artifact_prefix="$work/$h/artifacts/" "$work/$h/corpus" >"$log" 2>&1 || rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    status=$(grep -E '^#[0-9]+' "$log" | grep -E 'cov: ' | tail -n 1 || true)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
    if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/$h/artifacts")" ]; then
        result="CRASH (exit $rc)"
        failed=1
    else
        result="no crash"
    fi
    printf '%-10s %12s %8s %8s  %s\n' "$h" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
    if [ "$failed" -ne 0 ] && [ "$result" != "no crash" ]; then
        mkdir -p "$build/artifacts/$h"
        cp "$work/$h/artifacts/"* "$build/artifacts/$h/" 2>/dev/null || true
        echo "---- $h: the end of libFuzzer's log (crashing inputs in $build/artifacts/$h/) ----"
        tail -n 40 "$log"
        echo "----"
    fi
done
exit "$failed"
