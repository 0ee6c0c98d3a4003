-- github-copilot-installation: the CLI, its npm package and the JetBrains plug-in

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

function test_npm_layout()
  testing.assert_equals("pkg:generic/github/copilot@0.0.330" .. distro(), only("_testdata/npm").purl)
end

function test_binary_search_without_npm_layout()
  testing.assert_equals("1.0.3", only("_testdata/binary").version)
end

function test_jetbrains_plugin()
  testing.assert_equals("1.5.59-243", only("_testdata/jetbrains").version)
end
