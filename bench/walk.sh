#!/usr/bin/env bash
# Compares the directory walker with find on the same trees in one run:
#   bench/walk.sh [BUILD_DIR] [EXTRA_DIR...]
# walks a generated tree of about 300000 files and /usr (plus any extra
# directories), each with a warm cache, and prints files per second for
# both, the walker with and without a file-size limit (which needs a stat
# per file), the walker's peak memory, and the time of a whole directory scan.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
shift || true
walk="$build/bench/kx_walk"
[ -x "$walk" ] || { echo "missing $walk; build the kx_walk target first" >&2; exit 1; }

tree="$(mktemp -d /tmp/kx-walk-tree-XXXXXX)"
trap 'rm -rf "$tree"' EXIT
python3 "$here/gen_tree.py" "$tree" 300000 >/dev/null

now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }'; }

run() {
  local dir="$1"
  find "$dir" -type f 2>/dev/null | wc -l >/dev/null  # warm the cache
  local t0 t1 nfind
  t0=$(now); nfind=$(find "$dir" -type f 2>/dev/null | wc -l); t1=$(now)
  local sfind; sfind=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  # find with a size test stats every file, as the walker does with a limit.
  t0=$(now); find "$dir" -type f -size -204800k 2>/dev/null | wc -l >/dev/null; t1=$(now)
  local sfindsz; sfindsz=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  "$walk" "$dir" >/dev/null 2>&1
  local out; out=$("$walk" "$dir" 2>/dev/null)
  local outsz; outsz=$("$walk" "$dir" 209715200 2>/dev/null)
  local files secs rss secs2
  files=$(sed -E 's/.*files=([0-9]+).*/\1/' <<<"$out")
  secs=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")
  rss=$(sed -E 's/.*max_rss_kib=([0-9]+).*/\1/' <<<"$out")
  secs2=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$outsz")
  printf '%-28s find: %7d files %6.3fs %9s files/s | walker: %7d files %6.3fs %9s files/s (%.2fx find) | with size limit: %6.3fs (find -size: %6.3fs) | peak %d KiB\n' \
    "$(basename "$dir")" "$nfind" "$sfind" "$(rate "$nfind" "$sfind")" "$files" "$secs" "$(rate "$files" "$secs")" \
    "$(awk -v a="$secs" -v b="$sfind" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$secs2" "$sfindsz" "$rss"
}

# The whole program: a directory scan with the default scanners, which also
# reads every candidate executable.
scan() {
  local dir="$1" prog="$build/quillan-kestrix"
  [ -x "$prog" ] || { echo "skipping the full scan: $prog is not built"; return; }
  local doc; doc="$(mktemp /tmp/kx-walk-scan-XXXXXX.json)"
  "$prog" directory --path "$dir" -q -o "$doc"
  local t0 t1 s0 s1
  t0=$(now); find "$dir" -type f 2>/dev/null | wc -l >/dev/null; t1=$(now)
  s0=$(now); "$prog" directory --path "$dir" -q -o "$doc"; s1=$(now)
  rm -f "$doc"
  awk -v f0="$t0" -v f1="$t1" -v a="$s0" -v b="$s1" -v d="$(basename "$dir")" \
    'BEGIN { printf "%-28s full directory scan: %6.3fs, find: %6.3fs (%.2fx find)\n", d, b - a, f1 - f0, (f1 > f0 ? (b - a) / (f1 - f0) : 0) }'
}

run "$tree"
run /usr
for d in "$@"; do run "$d"; done
scan "$tree"
scan /usr
for d in "$@"; do scan "$d"; done
