#!/bin/bash
# Times whole starts of the window under Xvfb, until it is mapped and until its grid is painted
# (tunorra-paint-wait), with a 1M library beside the same start with an empty one, interleaved round by round, and
# prints medians with the machine's load. Each start has a home of its own (settings, runtime folder) and no player.
#
#   bench/window-start.sh [--build DIR] [--rounds N] [--tunorra BIN] [--wait BIN] [--refs FILE] [--tree DIR]
#
# --refs: the library's references file (default /tmp/tunorra-bench/window/aa1m.trf), made once from --tree
# (default /tmp/tunorra-bench/layouts/aa1m, see bench/scan-layouts.sh) with `tunorra-library scan` and kept, with
# its tag cache beside it. --tunorra: the program to start (default DIR/src/app/tunorra), e.g. an older build;
# --wait: the timer (default DIR/bench/tunorra-paint-wait).
set -euo pipefail

build=build
rounds=7
refs=/tmp/tunorra-bench/window/aa1m.trf
tree=/tmp/tunorra-bench/layouts/aa1m
tunorra=
wait_tool=
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --tunorra) tunorra=$2; shift 2 ;;
    --wait) wait_tool=$2; shift 2 ;;
    --refs) refs=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -n $tunorra ]] || tunorra=$build/src/app/tunorra
[[ -n $wait_tool ]] || wait_tool=$build/bench/tunorra-paint-wait
for b in "$tunorra" "$wait_tool"; do
  [[ -x $b ]] || { echo "missing $b (configure with -DTUNORRA_BUILD_BENCH=ON and build)" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is missing" >&2; exit 2; }

if [[ ! -s $refs ]]; then
  [[ -d $tree ]] || { echo "no tree $tree: make it with bench/scan-layouts.sh aa1m" >&2; exit 2; }
  mkdir -p "$(dirname "$refs")"
  "$build/src/tools/tunorra-library" scan --refs "$refs" "$tree" >/dev/null
fi
refs=$(realpath "$refs")

work=$(mktemp -d /tmp/tunorra-window-start.XXXXXX)
xvfb_pid=
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A server of our own: the display number it chose comes back on a descriptor; a black root (-br) so that an
# unpainted window never looks painted.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -br -nolisten tcp -screen 0 1280x1024x24 >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 -u "$fd" display || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
exec {fd}>&-
export DISPLAY=:$display

# home NAME REFERENCES: a home whose settings name REFERENCES as the library.
home() {
  local dir=$work/$1
  mkdir -p "$dir/config/tunorra" "$dir/data" "$dir/run"
  chmod 700 "$dir/run"
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zarvik Technology Ltd\\Tunorra]\n"Reference File"="%s"\n' \
    "$2" >"$dir/config/tunorra/Tunorra.reg"
}
home empty "$work/empty/data/none.trf"
home library "$refs"

# start NAME: one timed start; appends "mapped painted" (ms) to $work/NAME.times.
start() {
  local dir=$work/$1
  env HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" \
    MPD_HOST="$dir/run/no-player" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/tunorra-bench-bus \
    QT_QPA_PLATFORM=xcb "$wait_tool" --timeout 120 -- "$tunorra" >"$work/out" 2>"$work/err" || {
    echo "$1 failed:" >&2; cat "$work/err" >&2; exit 1; }
  awk '{print $2, $4}' "$work/out" >>"$dir.times"
}

median() {  # median COLUMN FILE
  cut -d' ' -f"$1" "$2" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}

echo "window start under Xvfb: $tunorra, $rounds rounds, library $refs ($(du -h "$refs" | cut -f1))"
start empty  # a first start warms the caches of the program and its libraries
start library
rm -f "$work"/*.times
for ((i = 1; i <= rounds; ++i)); do
  if ((i % 2)); then start empty; start library; else start library; start empty; fi
done
e_map=$(median 1 "$work/empty.times")
e_paint=$(median 2 "$work/empty.times")
l_map=$(median 1 "$work/library.times")
l_paint=$(median 2 "$work/library.times")
printf '  empty library:   mapped %7.1f ms   painted %7.1f ms\n' "$e_map" "$e_paint"
printf '  the library:     mapped %7.1f ms   painted %7.1f ms\n' "$l_map" "$l_paint"
awk -v a="$l_map" -v b="$e_map" -v c="$l_paint" -v d="$e_paint" \
  'BEGIN {printf "  ratio:           mapped %7.2f x      painted %7.2f x   (target: painted at most 3 x)\n", a/b, c/d}'
echo "  load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
