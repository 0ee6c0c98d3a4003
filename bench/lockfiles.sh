#!/usr/bin/env bash
# Language collectors against reading the same files once:
#   bench/lockfiles.sh [BUILD_DIR]
# generates a package-lock.json of 50000 packages and a node_modules tree of
# 5000 installed packages, scans each with the directory subcommand limited
# to its scanner, and prints time and peak memory beside the time of `cat`
# over the same files (warm cache), the time of writing as many bytes as the
# document has over an old file of that size (`dd`), and the time beyond an
# empty directory's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
bin="$build/quillan-kestrix"
[ -x "$bin" ] || { echo "missing $bin; build the quillan-kestrix target first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work="$(mktemp -d /tmp/kx-lockbench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lock" "$work/modules"

python3 - "$work" <<'PY'
import json, os, sys
root = sys.argv[1]
pkgs = {"": {"name": "bench", "version": "1.0.0"}}
for i in range(50000):
    name = f"@scope{i % 100}/pkg{i}" if i % 3 == 0 else f"pkg{i}"
    pkgs[f"node_modules/{name}"] = {"version": f"1.{i % 50}.{i % 7}", "resolved": f"https://registry.npmjs.org/{name}/-/x.tgz",
                                    "integrity": "sha512-" + "a" * 86, "dev": i % 5 == 0}
with open(os.path.join(root, "lock", "package-lock.json"), "w") as f:
    json.dump({"name": "bench", "version": "1.0.0", "lockfileVersion": 3, "requires": True, "packages": pkgs}, f, indent=2)
for i in range(5000):
    d = os.path.join(root, "modules", "node_modules", f"pkg{i}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "package.json"), "w") as f:
        json.dump({"name": f"pkg{i}", "version": f"2.{i % 9}.0", "license": "MIT", "description": "x" * 200,
                   "main": "index.js", "dependencies": {f"pkg{(i + 1) % 5000}": "^2.0.0"}}, f, indent=2)
PY

now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# Runs a command and appends its wall time, a line, to the file first named.
timed() {
  local into="$1" t0 t1
  shift
  t0=$(now); "$@"; t1=$(now)
  secs "$t0" "$t1" >>"$into"; echo >>"$into"
}

runs="${RUNS:-5}"
empty_scan=""

# The median of the numbers on stdin.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

run() {
  local label="$1" dir="$2" scanner="$3"
  find "$dir" -type f -exec cat {} + >/dev/null  # warm the cache
  local tcat tscan twrite user rss comps net i
  : >"$work/cat" && : >"$work/scan" && : >"$work/user"
  "$bin" directory --path "$dir" --scanners "$scanner" --outfile "$work/out.json" >/dev/null 2>&1
  for ((i = 0; i < runs; i++)); do
    timed "$work/cat" find "$dir" -type f -exec cat {} + >/dev/null
    timed "$work/scan" /usr/bin/time -f '%U %M' -o "$work/rss" "$bin" directory --path "$dir" --scanners "$scanner" \
      --outfile "$work/out.json" >/dev/null 2>&1
    read -r user rss < <(tail -1 "$work/rss")
    echo "$user" >>"$work/user"
  done
  # The floor of the other end: the document's bytes written once over an
  # old file of their size, as the scan writes its document (--outfile).
  local size
  size=$(stat -c %s "$work/out.json")
  : >"$work/write"
  dd if=/dev/zero of="$work/copy.json" bs=1M count="$size" iflag=count_bytes status=none
  for ((i = 0; i < runs; i++)); do
    timed "$work/write" dd if=/dev/zero of="$work/copy.json" bs=1M count="$size" iflag=count_bytes conv=notrunc status=none
  done
  tcat=$(median <"$work/cat"); tscan=$(median <"$work/scan"); user=$(median <"$work/user")
  twrite=$(median <"$work/write")
  comps=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1])).get("components", [])))' "$work/out.json")
  if [ -z "$empty_scan" ]; then
    empty_scan="$tscan"
    net="-"
  else
    net=$(awk -v a="$tscan" -v b="$empty_scan" -v c="$tcat" -v w="$twrite" \
      'BEGIN { printf "%.3fs (%.1fx cat, %.1fx cat + write)", a - b, (c > 0 ? (a - b) / c : 0), (c + w > 0 ? (a - b) / (c + w) : 0) }')
  fi
  net="$net | minus process start: $(awk -v a="$tscan" -v b="$process_start" -v c="$tcat" \
    'BEGIN { printf "%.3fs (%.1fx cat)", a - b, (c > 0 ? (a - b) / c : 0) }')"
  printf '%-34s cat: %6.3fs | write: %6.3fs | scan: %6.3fs (%.1fx cat), user %5.2fs | minus start-up: %s | %6d components | peak %d KiB\n' \
    "$label" "$tcat" "$twrite" "$tscan" "$(awk -v a="$tscan" -v b="$tcat" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$user" \
    "$net" "$comps" "$rss"
}

# An empty directory gives the fixed start-up cost of a run; the other rows
# also show their time without it. That cost holds the program's hash of its
# own executable, which a scan of an empty directory waits for and a long
# scan does on another processor meanwhile: where hashing is slow (no SHA
# instructions) the empty directory's time overstates the start-up of a long
# scan. So the rows also show their time beyond the program's process start
# alone (--version, no scan set up), which overstates nothing of the scan.
# Times are medians of RUNS runs (5).
: >"$work/start"
# Under /usr/bin/time, as the scans are, so that the two starts compare.
for ((i = 0; i < runs; i++)); do
  timed "$work/start" /usr/bin/time -f '%U %M' -o "$work/rss" "$bin" --version >/dev/null 2>&1
done
process_start=$(median <"$work/start")
printf 'process start (--version): %6.3fs\n' "$process_start"
mkdir -p "$work/empty"
run "empty directory (start-up)" "$work/empty" javascript-npm-packagelock
run "package-lock.json, 50000 packages" "$work/lock" javascript-npm-packagelock
run "node_modules, 5000 packages" "$work/modules" javascript-nodemodules
