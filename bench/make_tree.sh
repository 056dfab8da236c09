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
k=0
for top in {A..T}; do
    for sub in {A..N}; do mkdir -p "$top/$sub"; done
    for dir in "$top" "$top"/*; do
        # The first (files % dirs) directories take one file more.
        n=$((files / dirs + (k < files % dirs ? 1 : 0)))
        k=$((k + 1))
        if ((n > 0)); then (cd "$dir" && seq -f 'F%.0f.TXT' 0 $((n - 1)) | xargs touch); fi
        if ((n > 0)); then echo "some text" > "$dir/F0.TXT"; fi
    done
done
echo "tree written: $(find . -mindepth 1 | wc -l) entries below $tree"
