#!/bin/sh
# Builds the scanner tests' executables into OUT: hello, a Go program built
# with Debian's golang-go, and rs, a C program carrying the "/rustc/" source
# paths that rustc-built programs keep for their panic messages. No network.
# Usage: make-executables.sh OUT [GOCACHE]
set -eu
out=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
export GOPROXY=off GOSUMDB=off GOFLAGS=-mod=mod GOTOOLCHAIN=local CGO_ENABLED=0 GOWORK=off
export GOPATH="$work/gopath" GOCACHE="${2:-$work/gocache}" HOME="$work"
mkdir -p "$out" "$work/go"
printf 'module example.com/hello\n\ngo 1.19\n' > "$work/go/go.mod"
printf 'package main\n\nfunc main() { println("hello") }\n' > "$work/go/main.go"
(cd "$work/go" && go build -o "$out/hello" .)
cat > "$work/rs.c" <<'C'
const char panicking[] __attribute__((used)) =
  "/rustc/90b35a6239c3d8bdabc530a6a0816f7ff89a0aaf/library/std/src/panicking.rs";
int main(void) { return 0; }
C
cc -o "$out/rs" "$work/rs.c"
