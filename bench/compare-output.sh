#!/usr/bin/env bash
# Two builds of the program must write the same document and log: runs both on
# each target and compares them with compare-docs.py (run-specific values
# masked), the log lines sorted.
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
status=0
for t in "${targets[@]}"; do
  for which in old new; do
    prog="$old"; [ "$which" = new ] && prog="$new"
    NO_COLOR=1 "$prog" directory --path "$t" -o "$work/$which.json" >"$work/$which.log" 2>&1 || true
    sed -E "s#$old|$new|$work/(old|new)#PROGRAM#g" "$work/$which.log" >"$work/$which.txt"
  done
  if python3 bench/compare-docs.py "$work/old.json" "$work/new.json" >"$work/diff" &&
     python3 bench/compare-docs.py --log --sorted "$work/old.txt" "$work/new.txt" >>"$work/diff"; then
    echo "same document and log: $t ($(grep -c '"bom-ref"' "$work/new.json" || true) bom-refs)"
  else
    echo "DIFFERENT: $t"
    head -40 "$work/diff"
    status=1
  fi
done
exit $status
