-- windows-app-exchangeserver: Exsetup.exe

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_file_version_not_product_version()
  local f = only("_testdata")
  testing.assert_equals("Exchange Server", f.name)
  testing.assert_equals("15.2.1544.4", f.version)
end
