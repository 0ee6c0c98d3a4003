-- gpt4all-installation: the version in the binary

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

function test_version_from_binary()
  testing.assert_equals("pkg:generic/nomic-ai/gpt4all@3.4.2" .. distro(), only("_testdata/bin").purl)
end
