#!/bin/sh
# Writes the seeds of the tar reader's fuzz target into tar/: a small file
# with holes in each sparse format GNU tar writes, followed by a plain file.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/holes" <<'PY'
import sys
with open(sys.argv[1], "wb") as f:
    for i in range(6):
        f.seek(i * 8192 + 3)
        f.write(bytes([65 + i]) * 100)
    f.truncate(6 * 8192 + 1000)
PY
printf 'after\n' > "$work/after"
mkdir -p tar
for f in gnu oldgnu; do
  tar -C "$work" -b 1 --format=$f --sparse --mtime=@0 --owner=0 --group=0 -cf tar/sparse-$f.tar holes after
done
for v in 0.0 0.1 1.0; do
  tar -C "$work" -b 1 --format=posix --sparse-version=$v --sparse --mtime=@0 --owner=0 --group=0 \
    --pax-option=delete=atime,delete=ctime -cf tar/sparse-pax-$v.tar holes after
done
