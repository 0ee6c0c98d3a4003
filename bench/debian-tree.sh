#!/usr/bin/env bash
# Makes the tree of unpacked Debian server, runtime and browser packages that
# the built-in plug-ins' cost is measured on (bench/builtin-plugins.md):
# each package below is fetched with apt-get download (Debian's own archive,
# the newest version it offers; kept in CACHE) and unpacked with dpkg-deb -x
# into DIR, which is made anew.
#   bash bench/debian-tree.sh DIR [CACHE]
set -euo pipefail
dir="${1:?usage: debian-tree.sh DIR [CACHE]}"
cache="${2:-${XDG_CACHE_HOME:-$HOME/.cache}/quillan-kestrix/debs/bench-tree}"

pkgs=(
  redis-server redis-tools tomcat10 libtomcat10-java tomcat10-common nginx nginx-common
  apache2 apache2-bin apache2-data apache2-utils apache2-dev
  mariadb-server mariadb-server-core mariadb-client-core mariadb-client
  openjdk-17-jre-headless openjdk-17-jdk-headless nodejs libnode108 golang-1.19-go golang-1.19-src
  php8.2-cli php8.2-common firefox-esr chromium chromium-common docker.io containerd runc
  openssh-server openssh-client openssh-sftp-server curl libcurl4 libcurl4-openssl-dev
  postgresql-15 postgresql-client-15 python3.11 python3.11-minimal libpython3.11-stdlib ruby3.1 libruby3.1
  libssl-dev openssl libssl3 git thunderbird memcached haproxy rabbitmq-server erlang-base
  jetty9 libjetty9-java squid
)

mkdir -p "$cache"
specs=()
for p in "${pkgs[@]}"; do
  ls "$cache/${p}_"*.deb >/dev/null 2>&1 && continue
  # Debian's version, not a third-party repository's.
  v="$(apt-cache madison "$p" | awk -F'|' '$3 ~ /debian\.org/ {gsub(/ /, "", $2); print $2; exit}')"
  [ -n "$v" ] || { echo "no Debian version of $p is known to apt (apt-get update?)" >&2; exit 1; }
  specs+=("$p=$v")
done
if [ "${#specs[@]}" -gt 0 ]; then
  (cd "$cache" && apt-get download -q "${specs[@]}")
fi
rm -rf "$dir"
mkdir -p "$dir"
for p in "${pkgs[@]}"; do
  dpkg-deb -x "$(ls "$cache/${p}_"*.deb | sort -V | tail -1)" "$dir"
done
echo "$dir: ${#pkgs[@]} packages, $(du -sh "$dir" | cut -f1), $(find "$dir" -type f | wc -l) files"
