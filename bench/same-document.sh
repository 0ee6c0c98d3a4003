#!/usr/bin/env bash
# Two builds must write the same document byte for byte, only the serial
# number, the time stamp and the program's own SHA-256 (the tool component's
# hash, which differs between two builds) masked:
#   bash bench/same-document.sh OLD_PROGRAM NEW_PROGRAM SUBCOMMAND ARGS...
# e.g. ... directory --path /usr, ... volume --path ROOT, ... container --image IMAGE.tar
set -euo pipefail
old="$1"
new="$2"
shift 2
work="$(mktemp -d /tmp/kx-same-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mask() {
  sed -E -e 's/("serialNumber": )"[^"]*"/\1"X"/' -e 's/("timestamp": )"[^"]*"/\1"X"/' \
    -e '0,/"content": "[0-9a-f]{64}"/s//"content": "X"/' "$1"
}
for which in old new; do
  prog="$old"; [ "$which" = new ] && prog="$new"
  "$prog" "$@" -q -o "$work/$which.json"
  mask "$work/$which.json" >"$work/$which.masked"
done
if cmp -s "$work/old.masked" "$work/new.masked"; then
  echo "same document ($(wc -c <"$work/new.json") bytes, $(grep -c '"bom-ref"' "$work/new.json" || true) bom-refs): $*"
else
  echo "DIFFERENT: $*"
  diff "$work/old.masked" "$work/new.masked" | head -40
  exit 1
fi
