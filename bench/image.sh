#!/usr/bin/env bash
# Scans an image tarball of a bootstrapped Debian root and compares it with
# unpacking the same tarball with tar plus one read of its package database:
#   bench/image.sh [BUILD_DIR]
# The root comes from `mmdebstrap --variant=minbase bookworm` with a few
# language packages (set KX_BENCH_ROOTFS to a root tar made before to skip
# that step). It is packed as a `docker save` tarball twice, with a plain
# and with a gzip layer, and each is scanned with a warm cache. Prints wall
# time and peak memory of each run. The scan's time includes removing its
# staging directory, so the time tar's tree takes to remove is printed too.
# With KX_BENCH_BASELINE set to another build of the program, that build
# scans each image too and the two documents and logs are compared
# (bench/compare-docs.py). KX_BENCH_RUNS (default 3) scans each image that
# many times, alternating with the baseline, and prints the median; the
# unpacking's own time (from its log) is printed beside the whole scan's.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
prog="$build/quillan-kestrix"
mkimage="$here/../internal/artifacts/container/testdata/mkimage.py"
[ -x "$prog" ] || { echo "missing $prog; build first" >&2; exit 1; }

work="$(mktemp -d /tmp/kx-image-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT
rootfs="${KX_BENCH_ROOTFS:-}"
if [ -z "$rootfs" ]; then
  rootfs="$work/root.tar"
  mmdebstrap --quiet --variant=minbase --include=python3,perl,ruby bookworm "$rootfs" >/dev/null
fi
python3 "$mkimage" "$work/plain.tar" --layer-tar "$rootfs" >/dev/null
# The gzip variant: the same root, compressed.
mkdir -p "$work/gz"
gzip -1 -c "$rootfs" > "$work/gz/root.tar.gz"
python3 - "$work" <<'PY'
import hashlib, json, sys, tarfile, io, os
work = sys.argv[1]
blob = open(os.path.join(work, "gz/root.tar.gz"), "rb").read()
plain = open(os.path.join(work, "plain.tar"), "rb")
# Reuse the plain image's configuration: the diff ID is that of the uncompressed root.
with tarfile.open(os.path.join(work, "plain.tar")) as t:
    manifest = json.load(t.extractfile("manifest.json"))
    cfg = t.extractfile(manifest[0]["Config"]).read()
with tarfile.open(os.path.join(work, "gzip.tar"), "w") as out:
    for name, data in (("layer/layer.tar.gz", blob), (manifest[0]["Config"], cfg),
                       ("manifest.json", json.dumps([{"Config": manifest[0]["Config"], "Layers": ["layer/layer.tar.gz"]}]).encode())):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        out.addfile(info, io.BytesIO(data))
PY

measure() {  # prints "seconds peak_kib" of a command
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; cat "$work/time" >&2; exit 1; }
  cat "$work/time"
}

median() { sort -g | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }

# One scan: appends "seconds peak_kib unpack_seconds" to $2; the document goes to $3, the log to $3.log.
scan() {  # program results-file document
  NO_COLOR=1 /usr/bin/time -f "%e %M" -o "$work/time" env HOME="$work/home" "$1" container --image "$f" -o "$3" \
    >"$3.log" 2>&1 || { echo "failed: $1 on $f" >&2; tail -5 "$3.log" >&2; exit 1; }
  u=$(grep -o 'image unpack completed in [0-9.]*[a-z]*' "$3.log" | awk '{v=$5; if (v ~ /ms$/) {sub(/ms$/,"",v); v/=1000} else sub(/s$/,"",v); print v}')
  echo "$(cat "$work/time") ${u:-0}" >>"$2"
}

# The log without what differs from run to run.
masked() { sed -E 's#artifact-cache[0-9]+#artifact-cache#; s#(completed in|Elapsed time:) [0-9.hms]+#\1 T#; s#'"$1"'#PROGRAM#; s#'"$work"'/(out|base)\.json#DOC#' "$2"; }

runs="${KX_BENCH_RUNS:-3}"
mkdir -p "$work/home"
for img in plain gzip; do
  f="$work/$img.tar"
  cat "$f" > /dev/null  # warm the cache
  : >"$work/new.runs"; : >"$work/base.runs"
  for _ in $(seq "$runs"); do
    scan "$prog" "$work/new.runs" "$work/out.json"
    [ -z "${KX_BENCH_BASELINE:-}" ] || scan "$KX_BENCH_BASELINE" "$work/base.runs" "$work/base.json"
  done
  s=$(cut -d' ' -f1 "$work/new.runs" | median); m=$(cut -d' ' -f2 "$work/new.runs" | sort -n | tail -1)
  u=$(cut -d' ' -f3 "$work/new.runs" | median)
  pkgs=$(python3 -c 'import json,sys; print(sum(1 for c in json.load(open(sys.argv[1]))["components"] if "purl" in c))' "$work/out.json")
  if [ -n "${KX_BENCH_BASELINE:-}" ]; then
    bs=$(cut -d' ' -f1 "$work/base.runs" | median); bm=$(cut -d' ' -f2 "$work/base.runs" | sort -n | tail -1)
    bu=$(cut -d' ' -f3 "$work/base.runs" | median)
    masked "$prog" "$work/out.json.log" >"$work/new.txt"; masked "$KX_BENCH_BASELINE" "$work/base.json.log" >"$work/base.txt"
    same=identical
    python3 "$here/compare-docs.py" "$work/base.json" "$work/out.json" >"$work/diff" || same="$(head -1 "$work/diff")"
    python3 "$here/compare-docs.py" --log --sorted "$work/base.txt" "$work/new.txt" >"$work/diff" || same="$same; logs differ"
    printf '%-6s baseline scan: %6.2fs (unpack %5.2fs) peak %7d KiB; documents: %s\n' "$img" "$bs" "$bu" "$bm" "$same"
  fi
  rm -rf "$work/x"; mkdir -p "$work/x/root"
  layer=$(tar -tf "$f" | grep -E 'layer' | head -1)
  read -r ts tm < <(measure bash -c "tar -xf '$f' -C '$work/x' && tar -xf '$work/x/$layer' -C '$work/x/root' 2>/dev/null; \
    dpkg-query --admindir='$work/x/root/var/lib/dpkg' -W >/dev/null")
  read -r rs _ < <(measure rm -rf "$work/x")
  printf '%-6s image %6d MiB | scan: %6.2fs (unpack %5.2fs) peak %7d KiB, %d packages | tar + dpkg-query: %6.2fs peak %7d KiB, removing its tree: %6.2fs\n' \
    "$img" "$(( $(stat -c %s "$f") / 1048576 ))" "$s" "$u" "$m" "$pkgs" "$ts" "$tm" "$rs"
done
