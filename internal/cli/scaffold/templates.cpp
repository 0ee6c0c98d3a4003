/*
 * Fills the Lua scripts, the Lua tests and the README of a new plug-in with its name. Each
 * function is one Sprintf over a raw string: the placeholders take the arguments strictly in
 * order, and a percent sign meant for the output is written twice. projectFiles picks the
 * discovery and collection variants by the same two flags, so the pair fits: minimal and example
 * scripts name no event and are paired by their directories, while the full ones both state a name
 * made with toPascalCase. Run checks the plug-in name before it is inserted here.
 */
#include "internal/cli/scaffold/scaffold.h"
#include "internal/common/format.h"
#include "internal/strutils/filepath.h"

namespace kestrix::cli::scaffold {

// The script is valid as generated: its empty list reports no files until the author fills it in.
std::string discoveryMinimalTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s discovery plugin
-- TODO: describe which files this plugin finds.

function discover()
  -- Return the paths of the files your collection plugin should parse, e.g.:
  -- return kestrix.find_files_by_name({"example.lock"})
  return {}
end
)~",
                 name);
}

// The event name must equal the one in collectionFullTemplate; "my-custom_tool" gives
// EventNameFoundMyCustomTool in both. The last argument fills the /opt example inside a Lua
// comment.
std::string discoveryFullTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s discovery plugin
-- TODO: describe which files this plugin finds.

function get_scanner_name()
  return "%s"
end

function get_scanner_description()
  return "TODO: describe what this scanner finds"
end

function get_scanner_groups()
  -- Other groups: kestrix.groups.OS, PROGRAMMING_LANGUAGE, BINARY, PACKAGE_COLLECTOR,
  -- CERTIFICATE, CUSTOM, MACHINE_LEARNING
  return {kestrix.groups.EXTRA_ECOSYSTEMS}
end

function get_event_name()
  return "EventNameFound%s"
end

function get_localhost_scan_paths()
  -- Directories a local-host scan should walk for this plugin, e.g. {"/opt/%s"}
  return {}
end

function discover()
  -- One event: a list of paths, published under get_event_name():
  -- return kestrix.find_files_by_name({"example.lock"})
  -- Several events: a table keyed by event name:
  -- return {EventNameFoundA = {...}, EventNameFoundB = {...}}
  return {}
end
)~",
                 name, name, toPascalCase(name), name);
}

// Looks for the very file name that projectFiles writes into _testdata/, so the two must change
// together.
std::string discoveryExampleTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s discovery plugin
-- Finds the example lock files.

function discover()
  return kestrix.find_files_by_name({"example.lock"})
end
)~",
                 name);
}

// collect has no active statement, so a fresh plug-in reports nothing. The second argument fills
// the namespace in the commented example.
std::string collectionMinimalTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s collection plugin
-- TODO: describe which packages this plugin reports.

function collect(file_path)
  -- Parse file_path and report each package, e.g.:
  -- kestrix.push_package({
  --   name = "example",
  --   version = "1.0.0",
  --   purl_type = "generic",
  --   namespace = "%s",
  --   component_type = kestrix.component_types.APPLICATION,
  -- })
end
)~",
                 name, name);
}

// subscribe_to_event takes the place of pairing by directory and has to return what get_event_name
// of discoveryFullTemplate returns.
std::string collectionFullTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s collection plugin
-- TODO: describe which packages this plugin reports.

function get_collector_name()
  return "%s"
end

function get_collector_description()
  return "TODO: describe what this collector reports"
end

function subscribe_to_event()
  return "EventNameFound%s"
end

function collect(file_path)
  -- Parse file_path and report each package with kestrix.push_package.
end
)~",
                 name, name, toPascalCase(name));
}

// The doubled percent signs reach Lua as single ones, and the raw string passes \r and \n on for
// Lua to read. For "my-package-alpha==1.0.0" the pattern captures "my-package-alpha" and "1.0.0";
// a line without "==" gives nil and is skipped, and so is a file that cannot be read.
std::string collectionExampleTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s collection plugin
-- Reports one package per "name==version" line of an example lock file.

function collect(file_path)
  local content = kestrix.read_file(file_path)
  if content == nil then
    return
  end
  for line in content:gmatch("[^\r\n]+") do
    local pkg, version = line:match("^%%s*([^=%%s]+)==([^%%s]+)%%s*$")
    if pkg then
      kestrix.push_package({
        name = pkg,
        version = version,
        purl_type = "generic",
        namespace = "%s",
        component_type = kestrix.component_types.APPLICATION,
      })
    end
  end
end
)~",
                 name, name);
}

// The placeholder's body is all comments, so it makes no assertion. Its test_ prefix is what marks
// it as a test for the runner.
std::string testCleanTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s plugin tests
-- Put the files your plugin should find in _testdata/ beside this file, then
-- scan them with testing.scan_directory("_testdata").

function test_placeholder()
  -- local result = testing.scan_directory("_testdata")
  -- testing.assert_length(result.findings, 1)
  -- testing.assert_equals("example", result.findings[1].name)
end
)~",
                 name);
}

// The expected values repeat the lines of example.lock in projectFiles, and the indexes rely on
// findings coming in file order. The second test needs the _testdata/empty directory, which is
// made for example projects.
std::string testExampleTemplate(const std::string& name) {
  return Sprintf(R"~(-- %s plugin tests

function test_example_lock()
  local result = testing.scan_directory("_testdata")
  testing.assert_length(result.findings, 3)
  testing.assert_equals("my-package-alpha", result.findings[1].name)
  testing.assert_equals("1.0.0", result.findings[1].version)
  testing.assert_equals("my-package-beta", result.findings[2].name)
  testing.assert_equals("2.3.1", result.findings[2].version)
  testing.assert_equals("my-package-gamma", result.findings[3].name)
  testing.assert_equals("0.9.5", result.findings[3].version)
end

function test_empty_directory()
  local result = testing.scan_directory("_testdata/empty")
  testing.assert_length(result.findings, 0)
end
)~",
                 name);
}

// The README is a shared file, so in a project with several plug-ins it keeps the name and paths
// of the first. The discovery path is passed three times, for the fixtures, the script and the
// test file.
std::string readmeTemplate(const std::string& name, const std::string& project, const std::string& D,
                           const std::string& C) {
  std::string last = strutils::Base(project);
  return Sprintf(R"~(# %s

TODO: describe the software this plugin inventories.

## Quick start

### Get started
1. Open this folder in a code editor (VS Code recommended).
2. Add files your plugin will discover and parse to `%s/_testdata/`.

### Develop
3. Edit discovery: `%s/init.lua`
4. Edit collection: `%s/init.lua`

### Test
5. Write unit tests: `%s/init_test.lua`
6. Run them: `quillan-kestrix plugin test --path %s`

### Deploy
7. Run scans with your plugins: `quillan-kestrix <arguments> --plugin-dir /path/to/%s`

## Files

| File | Purpose |
|---|---|
| `discovery/.../init.lua` | finds the files to parse |
| `collection/.../init.lua` | turns each found file into packages |
| `discovery/.../init_test.lua` | unit tests run by `plugin test` |
| `discovery/.../_testdata/` | fixture files of the tests |
| `library/kestrix.lua` | API declarations for the Lua language server |
| `.vscode/settings.json` | editor settings |
| `docs/` | developer guide, testing guide and API reference |
| `AGENTS.md` | notes for coding assistants |
| `.gitignore` | files to keep out of version control |

## Documentation

- [Developer guide](docs/kestrix-plugin-developer-guide.md)
- [Testing guide](docs/kestrix-plugin-testing-guide.md)
- [API reference](docs/kestrix-plugin-api-reference.md)
- [quillan-kestrix documentation](https://docs.pelnor.example/quillan-kestrix/)
)~",
                 name, D, D, C, D, project, last);
}

}  // namespace kestrix::cli::scaffold
