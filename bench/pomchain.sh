#!/usr/bin/env bash
# A pom.xml parent chain, each folder's pom the child of the one above:
#   bench/pomchain.sh [BUILD_DIR] [LEVELS...]      (default levels: 100 1000)
# Each level's 250-byte pom names ../pom.xml as parent and has one
# dependency without a version (so every pom looks through its whole
# chain); the scan is limited to the pom.xml scanner. Prints the CPU time
# (user + system) and the modules listed, which must be the levels.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
shift || true
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(100 1000)
bin="$build/quillan-kestrix"
[ -x "$bin" ] || { echo "missing $bin; build the quillan-kestrix target first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

work="$(mktemp -d /tmp/kx-pomchain-XXXXXX)"
trap 'rm -rf "$work"' EXIT

for n in "${levels[@]}"; do
  root="$work/chain$n"
  python3 - "$root" "$n" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
d = root
for i in range(n):
    os.makedirs(d, exist_ok=True)
    parent = "" if i == 0 else (f"<parent><groupId>org.chain</groupId><artifactId>m{i - 1}</artifactId>"
                                f"<version>1.0</version><relativePath>../pom.xml</relativePath></parent>")
    with open(os.path.join(d, "pom.xml"), "w") as f:
        f.write(f"<project>{parent}<groupId>org.chain</groupId><artifactId>m{i}</artifactId><version>1.0</version>"
                f"<dependencies><dependency><groupId>org.dep</groupId><artifactId>d{i}</artifactId></dependency>"
                f"</dependencies></project>\n")
    d = os.path.join(d, "l")
PY
  out="$work/out$n.json"
  /usr/bin/time -f "%U %S %e %M" -o "$work/time$n" \
    "$bin" directory --path "$root" --scanners java-pomxml -q --outfile "$out" >/dev/null 2>"$work/log$n" || {
    echo "scan of $n levels failed:"; tail -3 "$work/log$n"; exit 1; }
  read -r user sys wall rss < "$work/time$n"
  modules=$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(len({c["name"] for c in d.get("components", []) if c["name"].startswith("org.chain:")}))' "$out")
  printf '%5d levels: %6.2f s CPU (user %s, sys %s), %6.2f s wall, %6d KB peak, %d modules listed\n' \
    "$n" "$(awk -v u="$user" -v s="$sys" 'BEGIN{print u+s}')" "$user" "$sys" "$wall" "$rss" "$modules"
done
