#!/usr/bin/env bash
# Runs `plugin test` over every Lua plug-in tree of the repository: each
# directory that holds a discovery or collection directory of plug-ins. The
# repository's own built-in tree is tested phase by phase, so the test walk
# stays inside the tree.
set -euo pipefail
program="${1:?usage: test-plugins.sh PROGRAM}"
cd "$(dirname "$0")/.."
mapfile -t trees < <(find . \( -path ./build -o -path './build-*' -o -path ./.git -o -name _testdata \) -prune -o \
  -type d \( -name discovery -o -name collection \) -printf '%h\n' | sort -u)
status=0
for t in "${trees[@]}"; do
  # A phase directory below another tree's phase directory is that tree's plug-in, not a tree.
  case "$t" in */discovery/*|*/collection/*) continue ;; esac
  targets=("$t")
  if [ "$t" = . ]; then
    targets=()
    for phase in discovery collection; do [ -d "$phase" ] && targets+=("./$phase"); done
  fi
  for target in "${targets[@]}"; do
    echo "== plugin test --path $target"
    "$program" plugin test --path "$target" -q || status=1
  done
done
exit $status
