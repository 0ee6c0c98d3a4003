#!/usr/bin/env bash
# Yardsticks of the built-in plug-in tree: the bytes it adds to the program,
# and the time from a run's start to the "loaded %d Lua discovery plugins"
# line (median of RUNS scans of an empty directory, pinned to one core).
# Goals: under 1 MB, under 50 ms.
#   bash bench/builtin-plugins.sh [build/quillan-kestrix] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
program="$(realpath "${1:-build/quillan-kestrix}")"
runs="${2:-11}"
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
