-- windows-app-outlookforwindows: packaged-app subkey names

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_subkey_with_dots()
  local p = parse_subkey("Microsoft.OutlookForWindows_1.2025.1.0_x64__8wekyb3d8bbwe") or {}
  testing.assert_equals("Microsoft.OutlookForWindows", p.name)
  testing.assert_equals("1.2025.1.0", p.version)
end

function test_nothing_on_linux()
  none("_testdata")
end
