#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
pkgs=(
  build-essential g++ cmake ninja-build pkg-config ccache git ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  liblua5.1-0-dev libsqlite3-dev nlohmann-json3-dev libcli11-dev
  libarchive-dev zlib1g-dev libzstd-dev libbz2-dev liblzma-dev
  libssl-dev libcurl4-openssl-dev libyaml-cpp-dev libtomlplusplus-dev
  # The program opens libcurl at its first request instead of linking it.
  libcurl4
  libpugixml-dev libre2-dev libmagic-dev libfmt-dev libexpat1-dev
  zip unzip zstd bzip2 xz-utils file
  clang libclang-rt-14-dev
  libhivex-bin libwin-hivex-perl busybox-static mmdebstrap golang-go binutils-mingw-w64-x86-64
  rustc binutils
  python3 python3-yaml time rpm db5.3-util sqlite3 libexpat1-dev openssl
  python3-cryptography
  rake docker-registry skopeo iproute2
  libcommons-lang3-java libjackson2-core-java
)
missing=()
# The schema validator runs on Node.js; take Debian's only when none is present.
command -v node >/dev/null 2>&1 || pkgs+=(nodejs)
command -v npm >/dev/null 2>&1 || pkgs+=(npm)
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Debian packages whose files the tests use as samples without installing
# them (mediawiki: Composer's vendor/composer/installed.json), fetched once.
debs="${KESTRIX_DEBS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillan-kestrix/debs}"
mkdir -p "$debs"
for p in mediawiki; do
  if ! ls "$debs/${p}_"*.deb >/dev/null 2>&1; then
    (cd "$debs" && { apt-get download "$p" >/dev/null 2>&1 || { ${SUDO:-} apt-get update -qq && apt-get download "$p" >/dev/null; }; }) ||
      echo "install-deps: could not fetch $p; its tests will skip" >&2
  fi
done

# The CycloneDX 1.5 schema check of the tests (scripts/cyclonedx-validate):
# ajv and the official schemas from the npm registry, in a cache outside the
# clone. Reinstalled only when scripts/cdxval/package.json changes.
cdxval="${KESTRIX_CDXVAL_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quillan-kestrix/cdxval}"
if ! cmp -s "$here/cdxval/package.json" "$cdxval/package.json" ||
   [ ! -d "$cdxval/node_modules/@cyclonedx/cyclonedx-library" ]; then
  mkdir -p "$cdxval"
  cp "$here/cdxval/package.json" "$cdxval/package.json.new"
  rm -rf "$cdxval/node_modules" "$cdxval/package-lock.json"
  mv "$cdxval/package.json.new" "$cdxval/package.json"
  if ! (cd "$cdxval" && npm install --no-audit --no-fund --omit=optional --no-package-lock --loglevel=error >/dev/null); then
    rm -f "$cdxval/package.json"
    echo "install-deps: could not install the CycloneDX validator into $cdxval" >&2
    exit 1
  fi
fi
