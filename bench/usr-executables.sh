#!/usr/bin/env bash
# The executable search against the floor of reading: a directory scan of
# /usr (or DIR) beside eight parallel `cat`s of the same candidate
# executables, in turn, N pairs (default 7); prints the median CPU
# (user+sys) and wall time of each and the median of the pairs' ratios.
#   bash bench/usr-executables.sh [BUILD_DIR] [DIR] [N]
# Goal: at most 1.3x in CPU and in wall time.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
dir="${2:-/usr}"
runs="${3:-7}"
prog="$build/quillan-kestrix"
[ -x "$prog" ] || { echo "missing $prog; build it first" >&2; exit 1; }
work="$(mktemp -d /tmp/kx-usrexe-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# The scanner's candidates: shared libraries, .exe/.dll/.dylib, and files
# without an extension that have an execute bit.
find "$dir" -type f \( -name '*.exe' -o -name '*.dll' -o -name '*.dylib' -o -name '*.so' -o -name '*.so.*' \
  -o \( ! -name '*.*' -perm /111 \) \) -print0 2>/dev/null >"$work/candidates"
count=$(tr -cd '\0' <"$work/candidates" | wc -c)
bytes=$(xargs -0 stat -c %s <"$work/candidates" | awk '{s += $1} END {printf "%.2f", s / 1e9}')
echo "$count candidates, $bytes GB, in $dir"

scan() { "$prog" directory --path "$dir" -q -o "$work/doc.json"; }
cats() { xargs -0 -P 8 -n 64 cat <"$work/candidates" >/dev/null; }
# "cpu wall" of one run
timed() {
  /usr/bin/time -f "%U %S %e" -o "$work/t" "$@" >/dev/null 2>&1 || true
  awk '{printf "%.3f %.3f\n", $1 + $2, $3}' "$work/t"
}
export -f scan cats
export prog dir work
cats  # warm the cache
scan
: >"$work/pairs"
for _ in $(seq "$runs"); do
  a=$(timed bash -c scan)
  b=$(timed bash -c cats)
  echo "$a $b" >>"$work/pairs"
done
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
col() { awk -v c="$1" '{print $c}' "$work/pairs" | median; }
rat() { awk -v a="$1" -v b="$2" '{print (($b > 0) ? $a / $b : 0)}' "$work/pairs" | median; }
printf '%-22s %10s %10s\n' "" "cpu (s)" "wall (s)"
printf '%-22s %10s %10s\n' "directory scan" "$(col 1)" "$(col 2)"
printf '%-22s %10s %10s\n' "8 parallel cat" "$(col 3)" "$(col 4)"
printf '%-22s %9.2fx %9.2fx   (median of %d pairs; goal <= 1.3x)\n' "ratio" "$(rat 1 3)" "$(rat 2 4)" "$runs"
