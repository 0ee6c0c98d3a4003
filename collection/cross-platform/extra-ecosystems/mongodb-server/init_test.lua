-- mongodb-server: the version of mongod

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

function test_highest_release_line()
  local f = only("_testdata/bin")
  testing.assert_equals("mongodb-server", f.name)
  testing.assert_equals("pkg:generic/mongodb/mongodb-server@7.0.14" .. distro(), f.purl)
end

function test_marker_fallback()
  testing.assert_equals("6.0.5", only("_testdata/fallback").version)
end

function test_highest_release_helper()
  testing.assert_equals("10.2", highest_release({ "4.4", "10.2", "9.9" }))
  testing.assert_nil(highest_release(nil))
end

function test_windows_product_version()
  testing.assert_equals("7.0.14.0", only("_testdata/windows").version)
end
