#!/bin/bash
# Times whole processes of `tunorra-library scan` on the realistic layouts of tunorra-gen-tree, interleaved round by
# round with the peers (find, fdfind, the bare 4-thread walk tunorra-walk), warm caches, and prints medians with the
# peak memory; then the rescan (unchanged, and after adding 100 files) and `list` against `cat` of the same text.
#
#   bench/scan-layouts.sh [--build DIR] [--rounds N] [--no-tags] [--trees DIR] [LAYOUT...]
#
# LAYOUT: aa100k aa1m aa3m flat1m one200k (default: all of them). Trees are made once under --trees (default
# /tmp/tunorra-bench/layouts) and kept; a 3M tree takes some 3.3M inodes (see df -i). --no-tags sets
# TUNORRA_LIBRARY_NO_TAGS=1, so that the scan reads no tags.
set -euo pipefail

build=build
rounds=5
trees=/tmp/tunorra-bench/layouts
layouts=()
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --trees) trees=$2; shift 2 ;;
    --no-tags) export TUNORRA_LIBRARY_NO_TAGS=1; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    *) layouts+=("$1"); shift ;;
  esac
done
((${#layouts[@]})) || layouts=(aa100k aa1m aa3m flat1m one200k)
tool=$build/src/tools/tunorra-library
gen=$build/bench/tunorra-gen-tree
walk=$build/bench/tunorra-walk
for b in "$tool" "$gen" "$walk"; do
  [[ -x $b ]] || { echo "missing $b (configure with -DTUNORRA_BUILD_BENCH=ON and build)" >&2; exit 2; }
done
command -v fdfind >/dev/null || { echo "fdfind is missing (apt-get install fd-find)" >&2; exit 2; }
work=$(mktemp -d /tmp/tunorra-scan-layouts.XXXXXX)
trap 'rm -rf "$work"' EXIT

make_tree() {
  local name=$1 dir=$trees/$1
  [[ -e $dir/.complete ]] && return
  rm -rf "$dir"
  case $name in
    aa100k) "$gen" --layout artist-album "$dir" 100000 ;;
    aa1m) "$gen" --layout artist-album "$dir" 1000000 ;;
    aa3m) "$gen" --layout artist-album "$dir" 3000000 ;;
    flat1m) "$gen" --layout flat "$dir" 1000000 ;;
    one200k) "$gen" --layout one-folder "$dir" 200000 ;;
    *) echo "unknown layout $name" >&2; exit 2 ;;
  esac
  touch "$dir/.complete"
}

# run NAME COMMAND...: one timed whole process; appends "seconds kilobytes" to $work/NAME.
run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    echo "$name failed:" >&2; cat "$work/stderr" >&2; exit 1; }
  cat "$work/time" >>"$work/$name"
}

median() { sort -n | awk '{v[NR]=$1} END {print NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
med() { awk '{print $1}' "$work/$1" | median; }
peak() { awk '{print $2}' "$work/$1" | sort -n | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}'; }

echo "# tunorra scan benchmarks, $(date -u '+%F %H:%M UTC'), $(nproc) cores, ${rounds} rounds, tags $([[ -n ${TUNORRA_LIBRARY_NO_TAGS:-} ]] && echo off || echo on)"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| tree | files | scan s | find s | fdfind s | walk s | scan/find | scan/fdfind | scan/walk | peak MiB | B/entry |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for t in "${layouts[@]}"; do
  make_tree "$t"
  dir=$trees/$t
  rm -f "$work"/{scan,find,fd,walk,rescan,added,list,cat}
  find "$dir" -name '*.mp3' | wc -l >"$work/files"  # warms the caches
  for ((r = 0; r < rounds; ++r)); do
    # Each round takes the four in another order, so that none always follows the same one.
    for ((k = 0; k < 4; ++k)); do
      case $(((r + k) % 4)) in
        0) rm -f "$work"/first.*; run scan "$tool" scan --refs "$work/first.trf" "$dir" ;;
        1) run find sh -c "find '$dir' -name '*.mp3' | wc -l" ;;
        2) run fd sh -c "fdfind -e mp3 . '$dir' | wc -l" ;;
        3) run walk "$walk" --threads 4 "$dir" ;;
      esac
    done
  done
  entries=$("$tool" list --refs "$work/first.trf" | wc -l)
  s=$(med scan) f=$(med find) d=$(med fd) w=$(med walk) kb=$(peak scan)
  echo "| $t | $(cat "$work/files") | $s | $f | $d | $w | $(ratio "$s" "$f") | $(ratio "$s" "$d") | $(ratio "$s" "$w") |" \
    "$((kb / 1024)) | $((kb * 1024 / entries)) |"
  # The rescans, and list against cat of its own text.
  "$tool" list --refs "$work/first.trf" >"$work/listing.txt"
  before=$(stat -c '%i %Y' "$work/first.trf")
  for ((r = 0; r < rounds; ++r)); do
    run rescan "$tool" scan --refs "$work/first.trf" "$dir"
    cp "$work/first.trf" "$work/added.trf"
    mkdir -p "$dir/zz-added"
    for ((i = 0; i < 100; ++i)); do : >"$dir/zz-added/$(printf '%02d' $((i % 100))) - new track $i.mp3"; done
    run added "$tool" scan --refs "$work/added.trf" "$dir"
    rm -rf "$dir/zz-added" "$work/added.trf"
    run list sh -c "'$tool' list --refs '$work/first.trf' | wc -l"
    run cat sh -c "cat '$work/listing.txt' | wc -l"
  done
  after=$(stat -c '%i %Y' "$work/first.trf")
  kept=$([[ $before == "$after" ]] && echo "kept" || echo "REWRITTEN")
  echo "$t $(cat "$work/files") $entries $s $(med rescan) $(med added) $(med list) $(med cat) $kept" >>"$work/second"
done
echo
echo "| tree | entries | rescan s | rescan/scan | +100 files s | file on rescan | list s | cat s | list/cat |"
echo "|---|---|---|---|---|---|---|---|---|"
while read -r t files entries s rs ad ls ct kept; do
  echo "| $t | $entries | $rs | $(ratio "$rs" "$s") | $ad | $kept | $ls | $ct | $(ratio "$ls" "$ct") |"
done <"$work/second"
echo
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
