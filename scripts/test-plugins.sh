#!/usr/bin/env bash
# Runs `plugin test` over every Lua plug-in tree of the repository: each
# directory that holds a discovery or collection directory of plug-ins.
set -euo pipefail
program="${1:?usage: test-plugins.sh PROGRAM}"
cd "$(dirname "$0")/.."
mapfile -t trees < <(find . \( -path ./build -o -path './build-*' -o -path ./.git -o -name _testdata \) -prune -o \
  -type d \( -name discovery -o -name collection \) -printf '%h\n' | sort -u)
status=0
for t in "${trees[@]}"; do
  # A phase directory below another tree's phase directory is that tree's plug-in, not a tree.
  case "$t" in */discovery/*|*/collection/*) continue ;; esac
  echo "== plugin test --path $t"
  "$program" plugin test --path "$t" -q || status=1
done
exit $status
