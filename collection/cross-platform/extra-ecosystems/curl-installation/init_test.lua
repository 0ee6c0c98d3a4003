-- curl-installation: the curl/<version> stamp of the curl executable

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

function test_version_after_the_slash()
  local f = only("_testdata/bin")
  testing.assert_equals("curl", f.name)
  testing.assert_equals("pkg:generic/curl/curl@7.88.1" .. distro(), f.purl)
end

function test_a_script_named_curl_gives_nothing()
  none("_testdata/script")
end
