#!/usr/bin/env bash
# Checks the built-in plug-ins against real Debian software: downloads the
# packages below with apt-get download (network to the Debian archive),
# unpacks them with dpkg-deb -x into a throw-away root, runs a directory scan
# of that root and compares each expected component's version with the
# upstream part of the Debian version (epoch, Debian revision and any +/~
# suffix removed). Not a ctest: run it by hand, e.g.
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

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debs" "$work/root"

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
specs=()
for p in "${pkgs[@]}"; do
  v="$(debian_version "$p")"
  [ -n "$v" ] || { echo "no Debian version of $p" >&2; exit 2; }
  specs+=("$p=$v")
done
(cd "$work/debs" && apt-get download -q "${specs[@]}" >/dev/null 2>&1) || {
  echo "apt-get download failed (is the Debian archive reachable?)" >&2
  exit 2
}
echo "Debian files used:"
for d in "$work"/debs/*.deb; do
  echo "  $(basename "$d")"
  dpkg-deb -x "$d" "$work/root"
done

# Directory scans leave the extra-ecosystems group out unless asked for.
"$program" directory --path "$work/root" --scanners extra-ecosystems -q -o "$work/sbom.json"

fail=0
for c in "${checks[@]}"; do
  IFS='|' read -r listed carrier name ns <<<"$c"
  deb="$(ls "$work"/debs/"${carrier}"_*.deb)"
  full="$(dpkg-deb -f "$deb" Version)"
  upstream="$(sed -E 's/^[0-9]+://; s/-[^-]*$//; s/[+~].*$//' <<<"$full")"
  got="$(python3 - "$work/sbom.json" "$name" "$ns" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
name, ns = sys.argv[2], sys.argv[3]
prefix = "pkg:generic/" + (ns + "/" if ns else "") + name + "@"
for c in doc.get("components", []):
    if c.get("name") == name and c.get("purl", "").startswith(prefix):
        print(c.get("version", "") + " " + c["purl"])
        break
PY
)"
  if [ -n "$got" ] && [ "${got%% *}" = "$upstream" ]; then
    echo "PASS $listed: $got"
  else
    echo "FAIL $listed: expected $name $upstream (from $carrier $full), got: ${got:-nothing}"
    fail=$((fail + 1))
  fi
done
echo "$fail of ${#checks[@]} not found as expected"
[ "$fail" -eq 0 ]
