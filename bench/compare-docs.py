#!/usr/bin/env python3
"""Compares two documents (or two logs) of the program byte for byte, with
what changes from run to run masked: serial numbers and other UUIDs, time
stamps, the program's own hash, durations and staging directory names.

  bench/compare-docs.py A.json B.json        documents
  bench/compare-docs.py --log A.log B.log    log output
  bench/compare-docs.py --log --sorted A B   log lines in any order
Exits 0 when they match, 1 with a unified diff when not. Documents that
differ only in the order of their components are named as such (the order
in which collectors finish can vary from run to run)."""
import difflib
import json
import re
import sys

UUID = re.compile(rb"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")
STAMP = re.compile(rb"\d{4}-\d\d-\d\d[T ]\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:?\d\d)?")
DURATION = re.compile(rb"\b(\d+h)?(\d+m)?\d+(\.\d+)?(ms|s|\xc2\xb5s|us|ns)\b")
STAGING = re.compile(rb"artifact-cache\d+")
# The source line a log line names moves with every edit.
SOURCE_LINE = re.compile(rb"(file=\"[^\":]+):\d+:")


def tool_hashes(raw):
    try:
        doc = json.loads(raw)
    except ValueError:
        return []
    out = []
    for tool in doc.get("metadata", {}).get("tools", {}).get("components", []):
        for h in tool.get("hashes", []):
            if h.get("content"):
                out.append(h["content"].encode())
    return out


def mask(raw, log):
    for h in tool_hashes(raw):
        raw = raw.replace(h, b"<tool-hash>")
    raw = UUID.sub(b"<uuid>", raw)
    raw = STAMP.sub(b"<time>", raw)
    if log:
        raw = DURATION.sub(b"<duration>", raw)
        raw = STAGING.sub(b"artifact-cache<n>", raw)
        raw = SOURCE_LINE.sub(rb"\1:<line>:", raw)
    return raw


BOMREF = re.compile(r"comp-\d+")


def same_but_order(a, b):
    """Whether two masked documents hold the same components in another order."""
    try:
        da, db = json.loads(a), json.loads(b)
    except ValueError:
        return False

    def norm(doc):
        comps = doc.pop("components", [])
        doc.pop("dependencies", None)
        keys = sorted(BOMREF.sub("comp-N", json.dumps(c, sort_keys=True)) for c in comps)
        return BOMREF.sub("comp-N", json.dumps(doc, sort_keys=True)), keys

    return norm(da) == norm(db)


def main(argv):
    log = "--log" in argv
    ordered = "--sorted" not in argv
    files = [a for a in argv if a not in ("--log", "--sorted")]
    if len(files) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    a, b = (mask(open(f, "rb").read(), log) for f in files)
    if log and not ordered:
        # Tasks run side by side: their lines may interleave in any order.
        a, b = (b"\n".join(sorted(x.split(b"\n"))) for x in (a, b))
    if a == b:
        return 0
    if not log and same_but_order(a, b):
        print(f"{files[0]} and {files[1]}: the same components in another order")
        return 1
    diff = difflib.unified_diff(a.decode(errors="replace").splitlines(), b.decode(errors="replace").splitlines(),
                                files[0], files[1], lineterm="", n=2)
    for i, line in enumerate(diff):
        if i > 200:
            print("...")
            break
        print(line)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
