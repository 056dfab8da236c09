#!/bin/bash
# Writes the whole-tree benchmark tree: 1,000,000 entries in 50,000 directories, far beyond the
# classic files (511 directories, 65,535 entries). 50 top directories T00..T49 of 999
# subdirectories S000..S998 each, 19 empty files in every subdirectory, and the 950 entries
# left as files R00000.DAT... spread over the top directories.
set -eu
tree=${1:?usage: make_whole_tree.sh DIRECTORY}
mkdir -p "$tree"
cd "$tree"
for t in $(seq -w 0 49); do
    mkdir "T$t"
    (cd "T$t" && seq -f 'S%03.0f' 0 998 | xargs mkdir)
    for s in $(seq -f '%03.0f' 0 998); do
        k=$((10#$s % 7))
        seq -f "T$t/S$s/F%02.0f$k.TXT" 0 18
    done | xargs touch
done
seq 0 949 | while read -r f; do printf 'T%02d/R%05d.DAT\n' $((f % 50)) "$f"; done | xargs touch
echo "tree written: $(find . -mindepth 1 | wc -l) entries below $tree"
