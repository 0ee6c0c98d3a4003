-- wordpress-plugin-installation: the Stable tag of a plug-in's readme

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

function test_stable_tag()
  local r = testing.scan_directory("_testdata")
  testing.assert_length(r.findings, 1)
  local f = r.findings[1] or {}
  testing.assert_equals("akismet", f.name)
  testing.assert_equals("pkg:generic/wordpress/plugin/akismet@5.3", f.purl)
end
