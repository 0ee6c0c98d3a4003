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
# The executable scanner knows a Rust executable by the compiler's source
# paths ("/rustc/<commit>/library/..."), which Debian's compiler remaps to
# /usr/src/rustc-VERSION. The program's own source path is remapped below
# /rustc/ and kept by a panic location, so the marker is there whichever
# compiler is first on the PATH.
cat > "$work/hello.rs" <<'RS'
fn main() {
    let n = std::env::args().count();
    if n > 1000 {
        panic!("too many arguments: {}", n);
    }
    println!("hello");
}
RS
rustc -O --remap-path-prefix "$work=/rustc/0000000000000000000000000000000000000000/fixture" -o "$out/plain" "$work/hello.rs"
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
