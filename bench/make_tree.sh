#!/bin/bash
# Writes the benchmark tree: 20 top directories A..T, each holding 14 subdirectories A..N
# (300 directories in all, with paths short enough for the path table), and 199 small files
# in every directory: 60,000 entries.
set -eu
tree=${1:?usage: make_tree.sh DIRECTORY}
mkdir -p "$tree"
cd "$tree"
for top in {A..T}; do
    for sub in {A..N}; do mkdir -p "$top/$sub"; done
    for dir in "$top" "$top"/*; do
        (cd "$dir" && touch F{0..198}.TXT && echo "some text" > F0.TXT)
    done
done
echo "tree written: $(find . -mindepth 1 | wc -l) entries below $tree"
