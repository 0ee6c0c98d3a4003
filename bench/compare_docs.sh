#!/usr/bin/env bash
# Compares two documents of the program with what changes from run to run
# masked (serial numbers, timestamps, UUIDs, the tool's own digest):
#   bench/compare_docs.sh A.json B.json
# Prints the first differing lines and exits 1 when they differ.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 A.json B.json" >&2; exit 2; }
mask() {
  python3 - "$1" <<'EOF'
import json, re, sys
uuid = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
stamp = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)")
def walk(v, key=None):
    if isinstance(v, dict):
        return {k: ("<masked>" if k in ("serialNumber", "timestamp") else walk(x, k)) for k, x in v.items()}
    if isinstance(v, list):
        return [walk(x) for x in v]
    if isinstance(v, str):
        return stamp.sub("<time>", uuid.sub("<uuid>", v))
    return v
doc = json.load(open(sys.argv[1]))
# The program's own executable digest changes with every build.
for t in doc.get("metadata", {}).get("tools", {}).get("components", []) or []:
    t.pop("hashes", None)
    if "version" in t: t["version"] = "<version>"
print(json.dumps(walk(doc), indent=1, ensure_ascii=False))
EOF
}
a="$(mktemp)"; b="$(mktemp)"
trap 'rm -f "$a" "$b"' EXIT
mask "$1" >"$a"
mask "$2" >"$b"
if cmp -s "$a" "$b"; then
  echo "same (masked)"
else
  diff "$a" "$b" | head -40
  exit 1
fi
