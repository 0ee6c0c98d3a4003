-- php-interpreter: the X-Powered-By header text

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

function test_powered_by_version()
  local f = only("_testdata/bin")
  testing.assert_equals("php", f.name)
  testing.assert_equals("pkg:generic/php/php@8.2.26" .. distro(), f.purl)
end
