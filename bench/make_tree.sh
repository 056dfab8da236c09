#!/bin/bash
# Writes a benchmark tree of ENTRIES entries (default 60,000): 20 top directories A..T, each
# holding 14 subdirectories A..N (300 directories in all, with paths short enough for the path
# table to hold them whole), and the rest as small files F0.TXT, F1.TXT, ... spread evenly over
# the 300 directories (60,000 entries: 199 files in each).
set -eu
tree=${1:?usage: make_tree.sh DIRECTORY [ENTRIES]}
entries=${2:-60000}
dirs=300
files=$((entries - dirs))
if ((files < 0)); then
    echo "make_tree.sh: at least $dirs entries" >&2
    exit 2
fi
mkdir -p "$tree"
cd "$tree"
# The directories in order: each top directory, then its subdirectories.
order=()
for top in {A..T}; do
    order+=("$top")
    for sub in {A..N}; do order+=("$top/$sub"); done
done
mkdir -p "${order[@]}"
# The first (files % dirs) directories take one file more. The names go to one xargs, so that the
# files are made by a handful of processes rather than a few for each directory.
printf '%s\n' "${order[@]}" |
    awk -v each=$((files / dirs)) -v extra=$((files % dirs)) \
        '{ n = each + (NR <= extra ? 1 : 0); for (i = 0; i < n; ++i) printf "%s/F%d.TXT\n", $0, i }' |
    xargs -r -d '\n' touch
k=0
for dir in "${order[@]}"; do
    if ((files / dirs + (k < files % dirs ? 1 : 0) > 0)); then echo "some text" > "$dir/F0.TXT"; fi
    k=$((k + 1))
done
echo "tree written: $(find . -mindepth 1 | wc -l) entries below $tree"
