#!/usr/bin/env bash
# Two builds of the program must write the same document and log: runs both on
# each target and compares with serial numbers, timestamps, UUIDs, the
# program's own hash, the elapsed time and the source line of each log line
# masked, and the log lines sorted.
#   bash bench/compare-output.sh OLD_PROGRAM NEW_PROGRAM [DIR...]
# Without DIR: an empty directory and the repository's plug-in trees (their
# fixtures exercise most built-in plug-ins).
set -euo pipefail
cd "$(dirname "$0")/.."
old="$(realpath "$1")"
new="$(realpath "$2")"
shift 2
work="$(mktemp -d /tmp/kx-compare-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("$work/empty" discovery collection)
mask() {
  sed -E -e 's/urn:uuid:[0-9a-f-]{36}/urn:uuid:UUID/g' \
    -e 's/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/UUID/g' \
    -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g' \
    -e 's/time="[^"]*"/time=T/g' -e 's/Elapsed time: [0-9.a-zµ]+/Elapsed time: D/g' \
    -e 's/"[0-9a-f]{64}"/"SHA256"/g' -e 's/ file="[^"]*"//' -e "s#$old|$new|$work/(old|new)#PROGRAM#g"
}
status=0
for t in "${targets[@]}"; do
  for which in old new; do
    prog="$old"; [ "$which" = new ] && prog="$new"
    NO_COLOR=1 "$prog" directory --path "$t" -o "$work/$which.json" >"$work/$which.log" 2>&1 || true
    mask <"$work/$which.json" >"$work/$which.doc"
    # Tasks run side by side: their lines may interleave in any order.
    mask <"$work/$which.log" | LC_ALL=C sort >"$work/$which.txt"
  done
  if cmp -s "$work/old.doc" "$work/new.doc" && cmp -s "$work/old.txt" "$work/new.txt"; then
    echo "same document and log: $t ($(grep -c '"bom-ref"' "$work/new.doc" || true) bom-refs)"
  else
    echo "DIFFERENT: $t"
    diff "$work/old.doc" "$work/new.doc" | head -20 || true
    diff "$work/old.txt" "$work/new.txt" | head -20 || true
    status=1
  fi
done
exit $status
