/*
 * Holds the hand-written Markdown of a generated project as raw string literals. The functions
 * take no arguments and return their text unformatted, so a percent sign here needs no doubling,
 * unlike in the templates that go through Sprintf. projectFiles in scaffold.cpp places the three
 * texts under docs/ and at the project root as shared files, which Run writes where nothing exists
 * yet. The texts are not derived from the code they describe, so a change to options, directory
 * layout, file names or Lua functions has to be carried over here by hand.
 */
#include "internal/cli/scaffold/documents.h"

namespace kestrix::cli::scaffold {

// Becomes docs/kestrix-plugin-developer-guide.md. The text starts right after the opening bracket,
// so the file begins with its heading and not with a blank line. The platform and category names
// have to agree with ValidPlatforms and ValidCategories, and the directory scheme with
// projectFiles. The quick start relies on the defaults: with the name cmake and the path
// my-plugins, PromptMissing adds cross-platform and extra-ecosystems, so the discovery script is
// my-plugins/discovery/cross-platform/extra-ecosystems/cmake/init.lua, and the event name by the
// rule given here is lua:cross-platform/extra-ecosystems/cmake.
std::string DeveloperGuide() {
  return R"~(# kestrix plug-in developer guide

quillan-kestrix runs Lua 5.1 plug-ins in every scan, next to its own scanners.

## Two steps: discovery and collection

A **discovery** plug-in looks at the target's file list and reports the files it wants, under an event
name. A **collection** plug-in subscribes to that event name, gets each reported path and reports packages
with `kestrix.push_package`. Plug-ins in directories of the same platform, category and ecosystem names are
paired without further declarations: both use the event name `lua:<platform>/<category>/<ecosystem>`.

## Quick start

    quillan-kestrix plugin new --name cmake --path my-plugins --with-example
    quillan-kestrix plugin test --path my-plugins
    quillan-kestrix directory --path /src --plugin-dir my-plugins -o sbom.json

`plugin new` options: `--name`, `--platform` (cross-platform, linux, windows, macos), `--category`
(extra-ecosystems, proglang, os), `--path`, `--with-overrides` (every optional function in the templates),
`--with-example` (a working example with tests).

## Editor setup

Open the project in VS Code with the Lua language server extension; `.vscode/settings.json` points it at
`library/kestrix.lua`, which declares the whole API.

## Directory structure

    discovery/<platform>/<category>/<ecosystem>/init.lua
    collection/<platform>/<category>/<ecosystem>/init.lua

Files beside `init.lua` are modules for `require`, tests (`*_test.lua`) and fixtures (`_testdata/`). The
category chooses the default scanner groups: proglang gives programming-language-packages and pkg-scanner,
os gives os and pkg-scanner, extra-ecosystems gives extra-ecosystems and pkg-scanner; any other name is its own
group. Plug-ins of `--plugin-dir` also get the group custom.

## Writing discovery plug-ins

`discover()` (no parameters) returns a list of paths, or a table keyed by event name for several events:

    function discover()
      return kestrix.find_files_by_name({"CMakeCache.txt"})
    end

Optional functions, all without parameters: `get_event_name`, `get_scanner_name`, `get_scanner_description`,
`get_scanner_groups`, `get_localhost_scan_paths` (directories a local-host scan walks for this plug-in; use
`kestrix.resolve_glob_paths` there) and `get_fileless_events` (events published with one empty path when
nothing was found, for packages not described by a file).

## Writing collection plug-ins

`collect(path)` (one parameter) runs once per reported path; the optional `finalize()` runs after every
delivery of paths. Report packages with:

    kestrix.push_package({
      name = "cmake", version = "3.28.1", purl_type = "generic", namespace = "kitware",
      component_type = kestrix.component_types.APPLICATION,
      qualifiers = {arch = "x86_64"},
      properties = {vendor = "Kitware"},   -- names without ":" get the system's prefix
      hashes = {["SHA-256"] = "..."},      -- lower-case hex
      source_paths = {path},
    })

`name`, `purl_type` and `component_type` are required; `purl_type = "none"` gives no package URL.
`provenance = kestrix.provenance.REGISTRY` marks a package that does not come from a file. A refused package
is logged and `push_package` returns nil and the reason.

## Running plug-ins

`--plugin-dir DIR` adds your tree to any scan. `--disable-native-scanners` leaves out the built-in scanners.
`-v` shows debug logs, including your `kestrix.log_debug` lines. `list-scanners --plugin-dir DIR` lists your
scanners with their groups; `--scanners` and `--skip-scanners` select by name or group.

## Names must be unique

The first plug-in that claims an event name, scanner name or collector name keeps it; later ones are
skipped with a "SKIPPED" warning. Built-in plug-ins load before yours.

## Debugging

`kestrix.log_debug/info/warn/error(message)` log with the prefix `[custom:<ecosystem>]`.
`kestrix.breakpoint(message)` waits for Enter when standard input is a terminal.

## Errors

A wrong argument type raises a Lua error; a failed operation returns nil and a message; nothing found is a
single nil. A plug-in error never fails the scan: it is logged and the scan goes on.

## The sandbox

Scripts get the base, string, table and math libraries and `require`; there is no `io`, `os`, `debug`,
`coroutine`, `load`, `loadstring`, `dofile`, `loadfile` or `string.dump`, and precompiled chunks are refused.
Files are read only through `kestrix`; on directory, archive and executable scans only inside the scanned
input. **Plug-in output is not sanitised**: what you push reaches the SBOM as it is.

## Sharing code

`require("helpers")` loads `helpers.lua` or `helpers/init.lua` from the plug-in's own directory; modules
outside it (`../x`, absolute names, links leading out) are refused.
)~";
}

// Becomes docs/kestrix-plugin-testing-guide.md. The generated files follow the naming rules given
// here: projectFiles calls the test file init_test.lua, puts it beside the discovery init.lua with
// _testdata/ next to it, and both test templates define functions whose names begin with test_.
// The assertion list is prose of its own. The unit test that compares documented with registered
// names reads TestingFunctionDocs and not this text, so a renamed assertion must be changed here
// as well. By the output form described, a fresh example project with its two tests ends in "ok 2
// tests passed".
std::string TestingGuide() {
  return R"~(# kestrix plug-in testing guide

## Test files

Put `*_test.lua` files beside a plug-in's `init.lua` and their fixtures in `_testdata/`. Every global
function whose name begins with `test_` is a test; a file runs the tests it defines, in name order.

## The testing table

- `testing.scan_directory(path)` runs every plug-in of the tree over `path` (relative to the test file) and
  returns `{findings = {...}}`, each finding `{name, version, component_type, purl, properties, children}`.
  `scan_archive`, `scan_localhost`, `scan_binary`, `scan_volume` and `scan_container` do the same as scans of
  that kind (nothing is unpacked).
- Assertions record a failure and let the test go on: `assert_equals(expected, actual)`,
  `assert_not_equals`, `assert_true`, `assert_false`, `assert_nil`, `assert_not_nil`,
  `assert_contains(text, part)`, `assert_matches(text, pattern)`, `assert_length(t, n)`; each takes an optional
  message last.
- `testing.fail(message)` fails the test; `testing.skip()` skips it.

## Running

    quillan-kestrix plugin test --path my-plugins [-v] [--run PATTERN] [--fail-fast] [-t SECONDS]

Output follows the Go test runner: `=== RUN`, `--- PASS:`, `--- FAIL:` and `--- SKIP:` lines with `-v`, a
failure's message indented by four blanks, then `ok <n> tests passed` or `FAIL: <passed>/<total> tests passed`
(exit status 1). `--run` selects tests whose full name (`<ecosystem>/<phase>/<file>/<test>`) or bare name the
RE2 pattern matches. `-t` limits each test function's time.

## How tests run

All test files of a plug-in share that plug-in's interpreter, so globals persist between tests. Each scan
builds a fresh target, so findings never carry over. A scan reads only inside the plug-in tree.

## Test data

Keep fixtures small and readable; commit them in `_testdata/`. Test the main file form, an empty directory
and a malformed file.
)~";
}

// Becomes AGENTS.md at the project root, which is why its paths are relative and its test command
// uses "--path .". It condenses the developer guide, so a change to the sandbox limits or to the
// pairing rule touches both texts, and the docs/ and library/ paths must stay those of
// projectFiles. The advice on get_event_name matches the templates: the minimal and example
// scripts name no event on either side, while the full ones define get_event_name and
// subscribe_to_event with one value. Changing one side alone would leave the collection plug-in
// subscribed to a name that discovery does not publish.
std::string AgentsGuide() {
  return R"~(# Notes for coding assistants

This project holds Lua 5.1 plug-ins for quillan-kestrix, an SBOM generator.

- `discovery/<platform>/<category>/<name>/init.lua` defines `discover()` (no parameters) and returns paths
  from the target's file list, usually with `kestrix.find_files_by_name` or `find_files_by_suffix`.
- `collection/<platform>/<category>/<name>/init.lua` defines `collect(path)` (one parameter) and reports
  packages with `kestrix.push_package{name=..., version=..., purl_type=..., component_type=...}`.
- The two are paired by their directory names; do not add `get_event_name` unless both sides change.
- The sandbox has no `io`, `os`, `debug`, `coroutine`, `load` or `loadstring`: read files only with
  `kestrix.read_file`, `kestrix.open_file` and the other `kestrix` functions. Check the second result of a
  call that can fail: `local data, err = kestrix.read_file(path)`.
- Tests live in `init_test.lua` beside `init.lua`, fixtures in `_testdata/`; use
  `testing.scan_directory("_testdata")` and the `testing.assert_*` functions. Run
  `quillan-kestrix plugin test --path .` after every change.
- The API is documented in `docs/kestrix-plugin-api-reference.md` and declared in `library/kestrix.lua`.
- Common errors: a `collect` without its parameter, an upper-case component type (use
  `kestrix.component_types`), upper-case hex digests, a `require` of a file outside the plug-in directory.
)~";
}

}  // namespace kestrix::cli::scaffold
