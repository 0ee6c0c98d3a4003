#!/usr/bin/env bash
# Structured target files nested 100,000 levels deep, one directory scan per
# format: bench/deep-nesting.sh [BUILD_DIR]
# prints the time, the status and whether the file got its warning. The
# readers refuse such a file (the nesting bound), so each scan should take
# no longer than one of an empty directory and end with status 0.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"
bin="$build/quillan-kestrix"
[ -x "$bin" ] || { echo "missing $bin; build the quillan-kestrix target first" >&2; exit 1; }

work="$(mktemp -d /tmp/kx-deepbench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, sys
root = sys.argv[1]
n = 100000
deep_json = '{"a":' * n + "1" + "}" * n
flow = "[" * n + "]" * n
xml = "<a>" * n + "</a>" * n
files = {
    "composer.lock": '{"packages":[{"name":"acme/deep","version":"1.0.0","extra":' + deep_json + "}]}",
    "vendor/composer/installed.json": '[{"name":"acme/deep","version":"1.0.0","extra":' + deep_json + "}]",
    "package-lock.json": '{"lockfileVersion":3,"packages":{"node_modules/a":{"version":"1.0.0","x":' + deep_json + "}}}",
    "package.json": '{"name":"app","version":"1.0.0","dependencies":{"a":"1.0.0"},"config":' + deep_json + "}",
    "node_modules/a/package.json": '{"name":"a","version":"1.0.0","x":' + deep_json + "}",
    "Pipfile.lock": '{"default":{"a":{"version":"==1.0","x":' + deep_json + "}}}",
    "app.deps.json": '{"libraries":{"a/1.0.0":{"type":"package","x":' + deep_json + "}}}",
    "packages.lock.json": '{"version":1,"dependencies":{"net6.0":{"a":{"type":"Direct","resolved":"1.0.0","x":' + deep_json + "}}}}",
    "yarn.lock": '__metadata:\n  version: 6\n"a@npm:1.0.0":\n  resolution: "a@npm:1.0.0"\n  x: ' + flow + "\n",
    "pnpm-lock.yaml": "lockfileVersion: '6.0'\npackages:\n  /a@1.0.0:\n    x: " + flow + "\n",
    "uv.lock": 'version = 1\n[[package]]\nname = "a"\nversion = "1.0"\n[package.' + "a." * n + "a]\nb = 1\n",
    "Cargo.toml": '[package]\nname = "a"\nversion = "1.0.0"\n[x]\n' + "a." * n + "a = 1\n",
    "Cargo.lock": '[[package]]\nname = "a"\nversion = "1.0"\nx = ' + flow + "\n",
    "poetry.lock": '[[package]]\nname = "a"\nversion = "1.0"\nx = ' + flow + "\n",
    "Gemfile.lock": "GEM\n  specs:\n" + "  " * n + "a (1.0)\n",
    "pom.xml": "<project><groupId>g</groupId><artifactId>a</artifactId><version>1</version>" + xml + "</project>",
    "packages.config": "<packages>" + xml + "</packages>",
    "app.csproj": "<Project>" + xml + "</Project>",
}
for name, text in files.items():
    d = os.path.join(root, name.replace("/", "_"), "app")
    os.makedirs(os.path.dirname(os.path.join(d, name)), exist_ok=True)
    with open(os.path.join(d, name), "w") as f:
        f.write(text)
os.makedirs(os.path.join(root, "empty", "app"))
PY

for dir in "$work"/*/; do
  name="$(basename "$dir")"
  start=$(date +%s.%N)
  "$bin" directory --path "$dir" --outfile "$work/out.json" >"$work/log" 2>&1 && rc=0 || rc=$?
  end=$(date +%s.%N)
  warned=$(grep -c "level=warning" "$work/log" || true)
  printf '%-32s %6.3f s  status %d  warnings %s\n' "$name" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$rc" "$warned"
done
