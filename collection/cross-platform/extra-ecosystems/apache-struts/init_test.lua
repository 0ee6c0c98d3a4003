-- apache-struts: Implementation-Version of struts2-core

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

function test_manifest_version()
  testing.assert_equals("pkg:generic/apache/struts@6.3.0.2" .. distro(), only("_testdata").purl)
end
