#!/usr/bin/env bash
# Byte-for-byte comparison of two documents with what differs on every run
# or every build masked (serial number, timestamps, UUIDs, the program's own
# hash under "tools"):
#   bench/compare-docs.sh BEFORE.json AFTER.json
# Exits 0 when they are the same, 1 with the first differing lines otherwise.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BEFORE.json AFTER.json" >&2; exit 2; }
python3 - "$1" "$2" <<'PY'
import re, sys
uuid = re.compile(rb"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
stamp = re.compile(rb'("timestamp": )"[^"]*"')
tools = re.compile(rb'(?s)"tools": \{.*?\n    \}')
hex64 = re.compile(rb"[0-9a-f]{64}")
def masked(path):
    with open(path, "rb") as f:
        data = f.read()
    data = tools.sub(lambda m: hex64.sub(b"HASH", m.group(0)), data, count=1)
    return stamp.sub(rb'\1"T"', uuid.sub(b"UUID", data))
a, b = masked(sys.argv[1]), masked(sys.argv[2])
if a == b:
    print(f"same ({len(a)} bytes)")
    sys.exit(0)
la, lb = a.split(b"\n"), b.split(b"\n")
for i, (x, y) in enumerate(zip(la, lb)):
    if x != y:
        print(f"line {i + 1} differs:\n- {x.decode(errors='replace')}\n+ {y.decode(errors='replace')}")
        break
else:
    print(f"one is a prefix of the other: {len(la)} vs {len(lb)} lines")
sys.exit(1)
PY
