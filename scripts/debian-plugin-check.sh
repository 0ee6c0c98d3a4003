#!/usr/bin/env bash
# Checks the built-in plug-ins against real Debian software: takes the
# packages below from the Debian archive with apt-get download (once: they
# are kept in a cache, as scripts/install-deps.sh keeps its samples),
# unpacks them with dpkg-deb -x into a throw-away root, runs a directory scan
# of that root and compares each expected component's version with the
# upstream part of the Debian version (epoch, Debian revision and any +/~
# suffix removed). Exit status 77 (a skip for ctest) when the archive cannot
# be reached and the cache does not hold the packages.
#   bash scripts/debian-plugin-check.sh build/quillan-kestrix
set -euo pipefail
program="$(realpath "${1:-build/quillan-kestrix}")"

# listed package | package that carries the file | component | purl namespace
checks=(
  "nginx-light|nginx|nginx|nginx"
  "openssh-server|openssh-server|openssh|openssh"
  "php8.2-cli|php8.2-cli|php|php"
  "curl|curl|curl|curl"
  "libcurl4-openssl-dev|libcurl4-openssl-dev|libcurl|curl"
  "apache2-dev|apache2-dev|httpd|apache"
  "libssl-dev|libssl-dev|openssl|openssl"
  "openjdk-17-jre-headless|openjdk-17-jre-headless|jdk|oracle"
  "tomcat10|libtomcat10-java|tomcat|apache"
  "redis-server|redis-tools|redis-server|redis"
  "nodejs|libnode108|node|nodejs"
  "golang-go|golang-1.19-go|go|"
)
# Further packages whose files the listed ones point at.
extra=(tomcat10-common)

cache="${KESTRIX_DEBS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillan-kestrix/debs}/plugin-check"
mkdir -p "$cache"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root"

skip() {
  echo "SKIP: $1 (cache: $cache)" >&2
  exit 77
}

# The newest version that a Debian archive offers (not a third-party repository).
debian_version() {
  apt-cache madison "$1" | awk -F'|' '$3 ~ /debian\.org/ {gsub(/ /, "", $2); print $2; exit}'
}

pkgs=()
for c in "${checks[@]}"; do
  IFS='|' read -r listed carrier _ _ <<<"$c"
  pkgs+=("$listed" "$carrier")
done
pkgs+=("${extra[@]}")
mapfile -t pkgs < <(printf '%s\n' "${pkgs[@]}" | sort -u)
cached() { ls "$cache/${1}_"*.deb >/dev/null 2>&1; }
specs=()
for p in "${pkgs[@]}"; do
  cached "$p" && continue
  v="$(debian_version "$p")"
  [ -n "$v" ] || skip "no Debian version of $p is known to apt (apt-get update?)"
  specs+=("$p=$v")
done
if [ "${#specs[@]}" -gt 0 ]; then
  (cd "$cache" && apt-get download -q "${specs[@]}" >/dev/null 2>&1) ||
    skip "apt-get download of ${specs[*]} failed: the Debian archive cannot be reached"
fi
echo "Debian files used:"
debs=()
for p in "${pkgs[@]}"; do
  # The newest of a package's cached files.
  d="$(ls "$cache/${p}_"*.deb | sort -V | tail -1)"
  debs+=("$d")
  echo "  $(basename "$d")"
done
# Side by side: unpacking is most of the check's time.
printf '%s\0' "${debs[@]}" | xargs -0 -P 4 -I{} dpkg-deb -x {} "$work/root"

# Directory scans leave the extra-ecosystems group out unless asked for.
"$program" directory --path "$work/root" --scanners extra-ecosystems -q -o "$work/sbom.json"

expect=()
for c in "${checks[@]}"; do
  IFS='|' read -r listed carrier name ns <<<"$c"
  deb="$(printf '%s\n' "${debs[@]}" | grep "/${carrier}_")"
  full="$(dpkg-deb -f "$deb" Version)"
  upstream="$(sed -E 's/^[0-9]+://; s/-[^-]*$//; s/[+~].*$//' <<<"$full")"
  expect+=("$listed|$carrier|$full|$name|$ns|$upstream")
done
# One interpreter for all the checks: starting one is slow on a busy machine.
printf '%s\n' "${expect[@]}" | python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
fail = total = 0
for line in sys.stdin.read().splitlines():
    listed, carrier, full, name, ns, upstream = line.split("|")
    total += 1
    prefix = "pkg:generic/" + (ns + "/" if ns else "") + name + "@"
    got = next((c for c in doc.get("components", [])
                if c.get("name") == name and c.get("purl", "").startswith(prefix)), None)
    if got is not None and got.get("version", "") == upstream:
        print("PASS %s: %s %s" % (listed, got["version"], got["purl"]))
    else:
        fail += 1
        seen = "%s %s" % (got.get("version", ""), got["purl"]) if got else "nothing"
        print("FAIL %s: expected %s %s (from %s %s), got: %s" % (listed, name, upstream, carrier, full, seen))
print("%d of %d not found as expected" % (fail, total))
sys.exit(1 if fail else 0)
' "$work/sbom.json"
