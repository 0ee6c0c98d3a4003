-- lm-studio-installation: the Electron manifest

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

function test_binary_and_manifest()
  local r = testing.scan_directory("_testdata")
  testing.assert_true(#r.findings >= 1)
  for _, f in ipairs(r.findings) do
    testing.assert_equals("pkg:generic/lmstudio/lm-studio@0.3.24" .. distro(), f.purl)
  end
end
