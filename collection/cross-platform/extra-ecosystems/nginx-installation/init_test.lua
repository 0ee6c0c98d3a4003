-- nginx-installation: the nginx/<version> stamp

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
  testing.assert_equals("nginx", f.name)
  testing.assert_equals("pkg:generic/nginx/nginx@1.22.1" .. distro(), f.purl)
end
