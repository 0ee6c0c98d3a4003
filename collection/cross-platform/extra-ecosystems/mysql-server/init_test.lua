-- mysql-server: MySQL and MariaDB servers and headers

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

function test_headers_name_the_server()
  local my = only("_testdata/mysql-include")
  testing.assert_equals("mysql-server", my.name)
  testing.assert_equals("pkg:generic/mysql/mysql-server@8.0.36" .. distro(), my.purl)
  local maria = only("_testdata/mariadb-include")
  testing.assert_equals("mariadb-server", maria.name)
  testing.assert_equals("pkg:generic/mysql/mariadb-server@10.11.6" .. distro(), maria.purl)
end

function test_binaries()
  local r = testing.scan_directory("_testdata/sbin")
  local by = {}
  for _, f in ipairs(r.findings) do by[f.name] = f end
  testing.assert_equals("8.0.36", (by["mysql-server"] or {}).version)
  testing.assert_equals("10.11.6", (by["mariadb-server"] or {}).version)
end
