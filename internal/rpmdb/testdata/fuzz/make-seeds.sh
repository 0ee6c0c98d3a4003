#!/usr/bin/env bash
# Writes the fuzz seeds beside this script from the databases
# ../make-rpmdbs.sh makes (same tools needed): blobs/ (header blobs),
# bdb/ (both byte orders, headers on the hash pages of 16 KiB, a file cut
# short) and ndb/ (with a damaged slot).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../make-rpmdbs.sh" "$work" >/dev/null
rm -rf "$here/blobs" "$here/bdb" "$here/ndb"
mkdir -p "$here/blobs" "$here/bdb" "$here/ndb"
cp "$work"/blobs/* "$here/blobs/"
cp "$work/bdb-le/Packages" "$here/bdb/Packages-le"
cp "$work/bdb-be/Packages" "$here/bdb/Packages-be"
cp "$work/ndb/Packages.db" "$here/ndb/Packages.db"
cp "$work/set/bdb16k/Packages" "$here/bdb/Packages-16k"
cp "$work/set/bdb512-cut/Packages" "$here/bdb/Packages-cut"
cp "$work/set/ndb-badslot/Packages.db" "$here/ndb/Packages-badslot.db"
