-- windows-app-teams: packaged-app subkey names

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_subkey_forms()
  local p = parse_subkey("MSTeams_1.0.0.0_x64__8wekyb3d8bbwe") or {}
  testing.assert_equals("MSTeams", p.name)
  testing.assert_equals("1.0.0.0", p.version)
  testing.assert_equals("x64", p.arch)
  testing.assert_equals("8wekyb3d8bbwe", p.publisher)
  testing.assert_equals("arm64_thing", (parse_subkey("MSTeams_1.0.0.0_arm64_thing__8wekyb3d8bbwe") or {}).arch)
  testing.assert_equals("pub__extra", (parse_subkey("MSTeams_1.0.0.0_x64__pub__extra") or {}).publisher)
  testing.assert_equals("Microsoft.OutlookForWindows",
    (parse_subkey("Microsoft.OutlookForWindows_1.2025.1.0_x64__8wekyb3d8bbwe") or {}).name)
  for _, bad in ipairs({ "MSTeams_1.0.0.0_x64_8wekyb3d8bbwe", "MSTeams_1.0.0.0_x64__", "MSTeams_1.0.0.0___8wekyb3d8bbwe" }) do
    testing.assert_nil(parse_subkey(bad), bad)
  end
end

-- Linux targets have no registry, and no fileless event reaches the collector.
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
