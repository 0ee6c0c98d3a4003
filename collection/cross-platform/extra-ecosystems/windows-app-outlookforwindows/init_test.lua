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

-- Registry text: dotted numbers only, decided in one pass however long the
-- run of digits.
function test_dotted_numbers()
  local digits = string.rep("1", 100000)
  local cases = { { "16.0.1", true }, { "7", true }, { "1..2", true }, { "1.2.", false }, { ".1", false }, { "", false },
                  { "1.2a", false }, { 12, false }, { digits, true }, { digits .. "x", false }, { "1." .. digits .. " ", false } }
  for i, c in ipairs(cases) do
    testing.assert_equals(c[2], is_dotted_number(c[1]), "case " .. i)
  end
end
