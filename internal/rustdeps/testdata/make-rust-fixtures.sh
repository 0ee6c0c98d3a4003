#!/bin/sh
# Builds Rust-style executables for the tests into OUT: a plain rustc build,
# the same with a cargo-auditable dependency list (current and older section
# name), one whose list is not compressed, and a non-Rust executable that
# carries a list but names no compiler.
# Usage: make-rust-fixtures.sh OUT
set -eu
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
printf 'fn main() { println!("hello"); }\n' > "$work/hello.rs"
rustc -O -o "$out/plain" "$work/hello.rs"
cat > "$work/deps.json" <<'JSON'
{"packages":[{"name":"hello","version":"0.1.0","source":"local","dependencies":[1,2],"root":true},
{"name":"serde","version":"1.0.197","source":"crates.io"},
{"name":"cc","version":"1.0.83","source":"crates.io","kind":"build"}]}
JSON
python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(open(sys.argv[1], "rb").read()))' \
  "$work/deps.json" > "$work/deps.z"
objcopy --add-section .dep-v0="$work/deps.z" "$out/plain" "$out/audited"
objcopy --add-section .rust-deps-v0="$work/deps.z" "$out/plain" "$out/audited-old"
objcopy --add-section .dep-v0="$work/deps.json" "$out/plain" "$out/audited-raw"
cp /bin/true "$work/true"
objcopy --add-section .dep-v0="$work/deps.z" "$work/true" "$out/nocompiler"
chmod 0755 "$out"/*
