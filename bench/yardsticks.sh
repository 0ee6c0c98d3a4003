#!/usr/bin/env bash
# The speed yardsticks, each printed beside what it is measured against:
#   bench/yardsticks.sh [BUILD_DIR] [--quick]
# 1. a whole directory scan against `find -type f` on generated trees of
#    100,000 and 1,000,000 small files (goal: at most 1.5x find);
# 2. a directory scan of /usr against reading the same candidate
#    executables once with parallel cat (goal: at most 1.1x);
# 3. start-up: a scan of an empty directory (goal: under 30 ms).
# --quick uses trees of 20,000 and 100,000 files.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$here/../build"
sizes=(100000 1000000)
for a in "$@"; do
  case "$a" in
    --quick) sizes=(20000 100000) ;;
    *) build="$a" ;;
  esac
done
prog="$build/quillan-kestrix"
[ -x "$prog" ] || { echo "missing $prog; build it first" >&2; exit 1; }

work="$(mktemp -d /tmp/kx-yardsticks-XXXXXX)"
trap 'rm -rf "$work"' EXIT
doc="$work/doc.json"
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# Best of three, so that one disturbed run does not decide.
best() {
  local b="" t0 t1 s
  for _ in 1 2 3; do
    t0=$(now); "$@" >/dev/null 2>&1 || true; t1=$(now)
    s=$(secs "$t0" "$t1")
    if [ -z "$b" ] || awk -v x="$s" -v y="$b" 'BEGIN { exit !(x < y) }'; then b="$s"; fi
  done
  echo "$b"
}
scan() { "$prog" directory --path "$1" -q -o "$doc"; }
findall() { find "$1" -type f; }

printf '%-34s %10s %10s %7s %s\n' "yardstick" "ours (s)" "base (s)" "ratio" "goal"
for n in "${sizes[@]}"; do
  tree="$work/tree-$n"
  mkdir -p "$tree"
  python3 "$here/gen_tree.py" "$tree" "$n" >/dev/null
  findall "$tree" >/dev/null  # warm the cache
  ours=$(best scan "$tree")
  base=$(best findall "$tree")
  printf '%-34s %10s %10s %6sx %s\n' "directory scan, $n files" "$ours" "$base" "$(ratio "$ours" "$base")" "<= 1.5x find -type f"
  if [ -x /usr/bin/time ]; then
    kib=$(/usr/bin/time -f %M "$prog" directory --path "$tree" -q -o "$doc" 2>&1 >/dev/null | tail -1)
    printf '%-34s %10s %10s %7s %s\n' "  peak memory, $n files" "${kib}KiB" "-" \
      "$(awk -v k="$kib" -v n="$n" 'BEGIN { printf "%.0fB", k * 1024 / n }')" "about 100 bytes per file"
  fi
  rm -rf "$tree"
done

# The executable scanner's candidates: shared libraries, .exe/.dll/.dylib,
# and files without an extension that have an execute bit.
candidates() {
  find /usr -type f \( -name '*.exe' -o -name '*.dll' -o -name '*.dylib' -o -name '*.so' -o -name '*.so.*' \
    -o \( ! -name '*.*' -perm /111 \) \) -print0 2>/dev/null
}
catall() { candidates | xargs -0 -P "$(nproc)" -n 64 cat >/dev/null 2>&1; }
catall  # warm the cache
ours=$(best scan /usr)
base=$(best catall)
printf '%-34s %10s %10s %6sx %s\n' "directory scan of /usr" "$ours" "$base" "$(ratio "$ours" "$base")" "<= 1.1x parallel cat of candidates"

empty="$work/empty"
mkdir -p "$empty"
# The mean of 20 runs, and beside it what the same loop costs around a
# program that does nothing (bash's fork and exec are several milliseconds
# on some virtual machines), which is not the program's start-up.
loop20() {
  local t0 t1
  t0=$(now)
  for _ in $(seq 20); do "$@" >/dev/null 2>&1 || true; done
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) * 1000 / 20 }'
}
ms=$(loop20 scan "$empty")
floor=$(loop20 /bin/true -q -o "$doc")
printf '%-34s %9sms %8sms %7s %s\n' "start-up on an empty directory" "$ms" "$floor" "-" "< 30 ms (base: the loop around /bin/true)"
