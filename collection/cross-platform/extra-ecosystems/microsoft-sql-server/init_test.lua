-- microsoft-sql-server: registry instances

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

-- The registry cases run against a Windows volume in the program's own tests.
function test_nothing_on_linux()
  none("_testdata")
end
