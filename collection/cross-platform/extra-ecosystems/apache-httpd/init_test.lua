-- apache-httpd: the version numbers of ap_release.h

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

function test_full_names()
  local f = only("_testdata/full")
  testing.assert_equals("httpd", f.name)
  testing.assert_equals("pkg:generic/apache/httpd@2.4.62" .. distro(), f.purl)
end

function test_short_names()
  testing.assert_equals("2.2.34", only("_testdata/short").version)
end

function test_all_three_needed()
  none("_testdata/partial")
end
