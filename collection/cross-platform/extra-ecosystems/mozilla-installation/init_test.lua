-- mozilla-installation: the [App] section of application.ini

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

function test_firefox_esr()
  local f = only("_testdata/firefox-esr")
  testing.assert_equals("firefox-esr", f.name)
  testing.assert_equals("pkg:generic/mozilla/firefox-esr@115.6.0" .. distro(), f.purl)
end

function test_thunderbird()
  testing.assert_equals("thunderbird", only("_testdata/thunderbird").name)
end

function test_unknown_product()
  none("_testdata/unknown")
end
