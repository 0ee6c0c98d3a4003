#!/usr/bin/env bash
# Yardsticks of the built-in plug-in tree: the bytes it adds to the program,
# and the time from a run's start to the "loaded %d Lua discovery plugins"
# line (median of RUNS scans of an empty directory, pinned to one core).
# Goals: under 1 MB, under 50 ms.
# Given a Debian root (ROOT, for example made with
#   mmdebstrap --variant=minbase --include=docker.io,redis-server,nodejs bookworm ROOT
# ), it also prints the CPU time (user + system) that a volume scan of ROOT
# spends beyond a volume scan of an empty directory, with the built-in
# plug-ins and without them (the default groups but extra-ecosystems, which
# only swift-spm of them is not in): medians of RUNS interleaved
# runs, and the ratio. Goal: with them at most 1.3 times without.
# Given also BASELINE, a program built without the built-in tree (cmake
# option KX_BENCH_WITHOUT_BUILTIN_PLUGINS, see bench/builtin-plugins.md), it
# compares directory scans of ROOT instead: the program with the default
# groups and extra-ecosystems against BASELINE with the default groups, so
# the cost of loading the plug-ins counts too. ROOT for this: a tree of
# unpacked Debian packages made by bench/debian-tree.sh.
#   bash bench/builtin-plugins.sh [build/quillan-kestrix] [RUNS] [ROOT] [BASELINE]
set -euo pipefail
cd "$(dirname "$0")/.."
program="$(realpath "${1:-build/quillan-kestrix}")"
runs="${2:-11}"
root="${3:-}"
baseline="${4:-}"
objs="$(dirname "$program")/internal/luaplugin/CMakeFiles/kx_internal_luaplugin.dir"

# The embedded files' arrays and their index, and the files' bytecode and its
# index, as linked into the program.
# The program carries no symbol table; its .debug file beside it does.
symbols="$program"
[ -f "$program.debug" ] && symbols="$program.debug"
bytes_of() {
  nm -S -C "$symbols" | awk -v re="$1" '$0 ~ re {print $2}' | python3 -c "import sys; print(sum(int(x, 16) for x in sys.stdin))"
}
source_bytes="$(bytes_of ' kestrix::luaplugin::(\\(anonymous namespace\\)::f[0-9]+|EmbeddedFiles\\(\\)::files)$')"
chunk_bytes="$(bytes_of ' kestrix::luaplugin::(\\(anonymous namespace\\)::c[0-9]+|EmbeddedChunks\\(\\)::chunks)$')"
tree_bytes=$((source_bytes + chunk_bytes))
sources="$(find discovery collection -path '*/_testdata' -prune -o -type f -print0 | du -cb --files0-from=- | tail -1 | cut -f1)"
echo "embedded tree: ${tree_bytes} bytes in the program (${source_bytes} of files, ${chunk_bytes} of bytecode; sources: ${sources} bytes; goal: under 1048576)"
for o in embedded_tree embedded_chunks; do
  if [ -f "$objs/$o.cpp.o" ]; then
    size "$objs/$o.cpp.o" | awk -v o="$o" 'NR == 2 {print o ".cpp.o: text " $1 ", data " $2 ", bss " $3 " bytes"}'
  fi
done

python3 - "$program" "$runs" <<'PY'
import os, statistics, subprocess, sys, tempfile, time
program, runs = sys.argv[1], int(sys.argv[2])
cpu = ["taskset", "-c", "0"] if subprocess.run(["which", "taskset"], capture_output=True).returncode == 0 else []
times, firsts = [], []
with tempfile.TemporaryDirectory() as empty:
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.Popen(cpu + [program, "directory", "--path", empty, "-o", os.devnull],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=dict(os.environ, NO_COLOR="1"))
        took = first = None
        for line in p.stdout:
            if first is None:
                first = time.perf_counter() - start
            if b"Lua discovery plugins" in line:
                took = time.perf_counter() - start
                break
        p.stdout.read()
        p.wait()
        if took is None:
            sys.exit("no \"loaded %d Lua discovery plugins\" line")
        times.append(took * 1000)
        firsts.append(first * 1000)
print("start to loaded line: median %.1f ms over %d runs (min %.1f, max %.1f; goal: under 50 ms on one core)"
      % (statistics.median(times), runs, min(times), max(times)))
print("  of which start-up before the first log line: median %.1f ms" % statistics.median(firsts))
PY

# The loading alone, in process, without the program's start-up.
bench="$(dirname "$program")/bench/kx_bench_plugins"
if [ -x "$bench" ]; then
  taskset -c 0 "$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median"
fi

[ -n "$root" ] || exit 0
if [ -n "$baseline" ]; then
python3 - "$program" "$runs" "$root" "$(realpath "$baseline")" <<'PY'
import hashlib, json, os, statistics, subprocess, sys, tempfile
program, runs, root, baseline = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
env = dict(os.environ, NO_COLOR="1")
with_args = [program, "directory", "--path", root, "--additional-scanners", "extra-ecosystems"]
without_args = [baseline, "directory", "--path", root]

def cpu(args, out):
    p = subprocess.Popen(args + ["-q", "-o", out], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("scan failed: %s" % " ".join(args))
    return ru.ru_utime + ru.ru_stime

def components(path):
    # Without bom-ref: their numbering follows the order, another matter.
    return {json.dumps({k: v for k, v in c.items() if k != "bom-ref"}, sort_keys=True)
            for c in json.load(open(path)).get("components", [])}

with tempfile.TemporaryDirectory() as tmp:
    a, b = os.path.join(tmp, "with.json"), os.path.join(tmp, "without.json")
    cpu(with_args, a)  # warm the page cache
    cpu(without_args, b)
    ta, tb, ratios, docs = [], [], [], set()
    for _ in range(runs):
        ta.append(cpu(with_args, a))
        tb.append(cpu(without_args, b))
        ratios.append(ta[-1] / tb[-1])
        docs.add(hashlib.sha256("\n".join(sorted(components(a))).encode()).hexdigest()[:16])
    ca, cb = components(a), components(b)
    print("directory scan of %s, CPU seconds (user+system), %d interleaved pairs:" % (root, runs))
    print("  with the built-in plug-ins  median %.3f (min %.3f, max %.3f)" % (statistics.median(ta), min(ta), max(ta)))
    print("  without (baseline build)    median %.3f (min %.3f, max %.3f)" % (statistics.median(tb), min(tb), max(tb)))
    print("ratio: median of pairs %.2fx (min %.2fx, max %.2fx), of medians %.2fx (goal: at most 1.30x)"
          % (statistics.median(ratios), min(ratios), max(ratios), statistics.median(ta) / statistics.median(tb)))
    print("components: %d with, %d without, %d only with, %d only without; documents with plug-ins: %s"
          % (len(ca), len(cb), len(ca - cb), len(cb - ca), ", ".join(sorted(docs))))
PY
exit 0
fi
python3 - "$program" "$runs" "$root" <<'PY'
import hashlib, json, os, statistics, subprocess, sys, tempfile
program, runs, root = sys.argv[1], int(sys.argv[2]), sys.argv[3]
env = dict(os.environ, NO_COLOR="1")
# A volume scan's default groups without extra-ecosystems, the group of the
# built-in plug-ins (--skip-scanners would switch on every other group).
skip = ["--scanners", "os,programming-language-packages"]

def cpu(args, out):
    p = subprocess.Popen([program, "volume", "--path"] + args + ["-q", "-o", out],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, ru = os.wait4(p.pid, 0)
    if status != 0:
        sys.exit("scan failed: %s" % " ".join(args))
    return ru.ru_utime + ru.ru_stime

def digest(path):
    # The components as a set: their order (and so bom-ref) is another matter.
    doc = json.load(open(path))
    comps = sorted(json.dumps({k: v for k, v in c.items() if k != "bom-ref"}, sort_keys=True)
                   for c in doc.get("components", []))
    return hashlib.sha256("\n".join(comps).encode()).hexdigest()[:16], len(comps)

with tempfile.TemporaryDirectory() as tmp:
    empty = os.path.join(tmp, "empty")
    os.mkdir(empty)
    out = os.path.join(tmp, "sbom.json")
    kinds = {"with": [], "without": [], "empty-with": [], "empty-without": []}
    docs = set()
    cpu([root], out)  # warm the page cache
    for _ in range(runs):
        kinds["with"].append(cpu([root], out))
        docs.add(digest(out))
        kinds["without"].append(cpu([root] + skip, out))
        kinds["empty-with"].append(cpu([empty], out))
        kinds["empty-without"].append(cpu([empty] + skip, out))
    med = {k: statistics.median(v) for k, v in kinds.items()}
    extra_with = med["with"] - med["empty-with"]
    extra_without = med["without"] - med["empty-without"]
    print("volume scan of %s, CPU seconds (user+system), medians of %d interleaved runs:" % (root, runs))
    for k in kinds:
        print("  %-14s %.3f (min %.3f, max %.3f)" % (k, med[k], min(kinds[k]), max(kinds[k])))
    print("beyond the empty-directory scan: with built-in plug-ins %.3f s, without %.3f s: %.2fx (goal: at most 1.30x)"
          % (extra_with, extra_without, extra_with / extra_without if extra_without > 0 else float("inf")))
    print("documents with plug-ins (digest of the components without bom-ref, count): %s" %
          ", ".join("%s %d" % d for d in sorted(docs)))
PY
