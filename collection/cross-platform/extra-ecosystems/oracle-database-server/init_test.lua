-- oracle-database-server: the RDBMS release stamp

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

function test_release_stamp()
  local f = only("_testdata/bin")
  testing.assert_equals("database", f.name)
  testing.assert_equals("pkg:generic/oracle/database@19.3.0.0.0", f.purl)
end
