-- apache-tomcat: Implementation-Version of catalina.jar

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
  local f = only("_testdata/lib")
  testing.assert_equals("tomcat", f.name)
  testing.assert_equals("pkg:generic/apache/tomcat@10.1.34" .. distro(), f.purl)
end
