#!/bin/sh
# Builds small Go executables for the tests into OUT: one module with a
# local-directory replacement, a module replaced by another module and a
# pseudo-versioned dependency, for linux (ELF), windows (PE) and darwin
# (Mach-O). No network: the modules come from a module cache made here.
# Usage: make-go-fixtures.sh OUT [GOCACHE]
set -eu
out=$1
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
export GOPROXY=off GOSUMDB=off GOFLAGS=-mod=mod GOTOOLCHAIN=local CGO_ENABLED=0 GOWORK=off
export GOPATH="$work/gopath" GOMODCACHE="$work/modcache" GOCACHE="${2:-$work/gocache}" HOME="$work"
mkdir -p "$out"

# A module version in the download cache, as the go command stores it.
cached() { # module-path version declared-path
  dir="$GOMODCACHE/cache/download/$1/@v"
  src="$work/zip/$1@$2"
  mkdir -p "$dir" "$src"
  printf 'module %s\n\ngo 1.17\n' "$3" > "$src/go.mod"
  name=${3##*/}
  printf 'package %s\n\nfunc Name() string { return "%s" }\n' "$name" "$3" > "$src/$name.go"
  cp "$src/go.mod" "$dir/$2.mod"
  printf '{"Version":"%s","Time":"2023-01-01T12:00:00Z"}\n' "$2" > "$dir/$2.info"
  (cd "$work/zip" && zip -qr "$dir/$2.zip" "$1@$2")
}
cached example.com/dep2fork v1.1.0 example.com/dep2
cached example.com/pseudo v0.0.0-20230101120000-0123456789ab example.com/pseudo

mkdir -p "$work/dep1" "$work/app"
printf 'module example.com/dep1\n\ngo 1.17\n' > "$work/dep1/go.mod"
printf 'package dep1\n\nfunc Name() string { return "dep1" }\n' > "$work/dep1/dep1.go"
cat > "$work/app/go.mod" <<'MOD'
module example.com/app

go 1.17

require (
	example.com/dep1 v1.2.3
	example.com/dep2 v1.0.0
	example.com/pseudo v0.0.0-20230101120000-0123456789ab
)

replace example.com/dep1 => ../dep1

replace example.com/dep2 => example.com/dep2fork v1.1.0
MOD
cat > "$work/app/main.go" <<'GO'
package main

import (
	"example.com/dep1"
	"example.com/dep2"
	"example.com/pseudo"
)

func main() { println(dep1.Name(), dep2.Name(), pseudo.Name()) }
GO
cd "$work/app"
GOOS=linux GOARCH=amd64 go build -o "$out/app.elf" .
GOOS=windows GOARCH=amd64 go build -o "$out/app.exe" .
GOOS=darwin GOARCH=amd64 go build -o "$out/app.macho" .
# A module without dependencies.
mkdir -p "$work/solo"
printf 'module solo\n\ngo 1.17\n' > "$work/solo/go.mod"
printf 'package main\n\nfunc main() {}\n' > "$work/solo/main.go"
cd "$work/solo" && GOOS=linux GOARCH=amd64 go build -o "$out/solo.elf" .
