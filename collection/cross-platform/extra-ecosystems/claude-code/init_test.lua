-- claude-code: the npm package beside the binary

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

local function distro()
  return "?distro=" .. kestrix.get_platform()
end

function test_npm_manifest()
  testing.assert_equals("pkg:generic/anthropic/claude-code@1.0.98" .. distro(), only("_testdata/npm").purl)
end

function test_no_manifest()
  none("_testdata/bare")
end

function test_manifest_path_keeps_the_separator()
  testing.assert_equals("C:\\npm\\lib\\node_modules\\@anthropic-ai\\claude-code\\package.json",
    manifest_path("C:\\npm\\bin\\claude.cmd"))
end
