#!/usr/bin/env bash
# Nested Java archives against the staging bound:
#   bench/nested-archives.sh [BUILD_DIR]
# makes two bombs and scans each with the directory subcommand and a
# TMPDIR of its own, printing the time, the status and the most the
# temporary directory held (du, sampled every 0.1 s):
#   deep: a tar holding a war holding a jar whose entry is 3.5 GiB of zeros;
#   wide: a tar whose war holds 16 jars of 16 jars of 16 entries of 64 MiB of
#         zeros (256 GiB if every copy were staged).
# Then the deep bomb again, with SIGTERM once a staged copy exists, and
# with a deadline of one second: the temporary directory must be empty
# afterwards.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
bin="$build/quillan-kestrix"
[ -x "$bin" ] || { echo "missing $bin; build the quillan-kestrix target first" >&2; exit 1; }

work="$(mktemp -d /tmp/kx-nestbench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/deep" "$work/wide"

python3 - "$work" <<'PY'
import io, sys, tarfile, zipfile, zlib
root = sys.argv[1]

def zip_of(entries):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()

def zeros_entry(z, name, size):
    with z.open(zipfile.ZipInfo(name), "w", force_zip64=True) as f:
        block = bytes(1 << 20)
        for _ in range(size >> 20):
            f.write(block)

def tar_of(path, name, data):
    with tarfile.open(path, "w") as t:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))

buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    zeros_entry(z, "big.jar", 3584 << 20)
jar = buf.getvalue()
tar_of(f"{root}/deep/bomb.tar", "app.war", zip_of([("WEB-INF/lib/inner.jar", jar)]))

buf = io.BytesIO()
with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(16):
        zeros_entry(z, f"z{i}.jar", 64 << 20)
inner = buf.getvalue()
middle = zip_of([(f"m{i}.jar", inner) for i in range(16)])
war = zip_of([(f"WEB-INF/lib/o{i}.jar", middle) for i in range(16)])
tar_of(f"{root}/wide/bomb.tar", "app.war", war)
PY

# Runs a scan of $1 with TMPDIR=$2; prints seconds, status and the most TMPDIR held.
scan() {
  local target="$1" tmp="$2" most=0 start end rc
  mkdir -p "$tmp"
  start=$(date +%s.%N)
  TMPDIR="$tmp" "$bin" directory --path "$target" --outfile "$work/out.json" >"$work/log" 2>&1 & local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    local now; now=$(du -sb "$tmp" 2>/dev/null | cut -f1)
    [ -n "$now" ] && [ "$now" -gt "$most" ] && most=$now
    sleep 0.1
  done
  wait "$pid" && rc=0 || rc=$?
  end=$(date +%s.%N)
  printf '%-5s %6.1f s  status %d  TMPDIR at most %d bytes  left %s entries\n' "$(basename "$(dirname "$target")")" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$rc" "$most" "$(ls -A "$tmp" | wc -l)"
  grep -m1 'not examining the rest of' "$work/log" || true
}

ls -l "$work/deep/bomb.tar" "$work/wide/bomb.tar"
scan "$work/deep/bomb.tar" "$work/tmp-deep"
scan "$work/wide/bomb.tar" "$work/tmp-wide"

tmp="$work/tmp-term"
mkdir -p "$tmp"
TMPDIR="$tmp" "$bin" directory --path "$work/deep/bomb.tar" --outfile "$work/out.json" >"$work/log" 2>&1 & pid=$!
# Waits for the staged copy (the unpacked tar is a directory beside it).
for _ in $(seq 1 600); do
  ls "$tmp" | grep -q 'jar' && break
  sleep 0.05
done
kill -TERM "$pid"
wait "$pid" && rc=0 || rc=$?
echo "SIGTERM while staging: status $rc, left in TMPDIR: $(ls -A "$tmp" | wc -l) entries"

# The deadline while staging: the same, with -t 1.
tmp="$work/tmp-deadline"
mkdir -p "$tmp"
TMPDIR="$tmp" "$bin" directory --path "$work/deep/bomb.tar" --outfile "$work/out.json" -t 1 >"$work/log" 2>&1 && rc=0 || rc=$?
echo "deadline while staging: status $rc, left in TMPDIR: $(ls -A "$tmp" | wc -l) entries"
grep -m1 'time limit' "$work/log" || true
