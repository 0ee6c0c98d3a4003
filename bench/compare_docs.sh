#!/usr/bin/env bash
# Compares two documents of the program with what changes from run to run
# masked (serial numbers, timestamps, UUIDs, the tool's own digest):
#   bench/compare_docs.sh [--any-order] A.json B.json
# --any-order also sorts components and dependencies, for scans whose
# scanners run side by side and push in no fixed order; component
# references are then named by purl (or name@version) instead of position.
# Prints the first differing lines and exits 1 when they differ.
set -euo pipefail
order=0
if [ "${1:-}" = "--any-order" ]; then order=1; shift; fi
[ $# -eq 2 ] || { echo "usage: $0 [--any-order] A.json B.json" >&2; exit 2; }
mask() {
  python3 - "$1" "$order" <<'EOF'
import json, re, sys
uuid = re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
stamp = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)")
def walk(v):
    if isinstance(v, dict):
        return {k: ("<masked>" if k in ("serialNumber", "timestamp") else walk(x)) for k, x in v.items()}
    if isinstance(v, list):
        return [walk(x) for x in v]
    if isinstance(v, str):
        return stamp.sub("<time>", uuid.sub("<uuid>", v))
    return v
doc = json.load(open(sys.argv[1]))
# The program's own executable digest changes with every build.
for t in doc.get("metadata", {}).get("tools", {}).get("components", []) or []:
    t.pop("hashes", None)
if sys.argv[2] == "1":
    names = {}
    def name_refs(comps):
        for c in comps or []:
            if "bom-ref" in c:
                names[c["bom-ref"]] = c.get("purl") or "%s@%s" % (c.get("name"), c.get("version"))
            name_refs(c.get("components"))
    name_refs(doc.get("components"))
    def rename(v):
        if isinstance(v, dict):
            return {k: (names.get(x, x) if k in ("bom-ref", "ref") else rename(x)) for k, x in v.items()}
        if isinstance(v, list):
            out = [names.get(x, x) if isinstance(x, str) else rename(x) for x in v]
            return sorted(out, key=lambda x: json.dumps(x, sort_keys=True))
        return v
    for k in ("components", "dependencies"):
        if k in doc:
            doc[k] = rename(doc[k])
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
