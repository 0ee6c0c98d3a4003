-- java-installation: the release file of a Java runtime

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

function test_jdk_release()
  local f = only("_testdata/usr/lib/jvm")
  testing.assert_equals("jdk", f.name)
  testing.assert_equals("pkg:generic/oracle/jdk@17.0.13" .. distro(), f.purl)
end

function test_pelnor_runtime()
  local f = only("_testdata/opt")
  testing.assert_equals("pkg:generic/pelnor/pelnor-mirabo@21.0.5.11.1" .. distro(), f.purl)
end

function test_path_without_keyword()
  none("_testdata/other")
end
