-- libcurl-installation: curlver.h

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

function test_header_numbers()
  local f = only("_testdata/include")
  testing.assert_equals("libcurl", f.name)
  testing.assert_equals("library", f.component_type)
  testing.assert_equals("pkg:generic/curl/libcurl@8.5.0" .. distro(), f.purl)
end
