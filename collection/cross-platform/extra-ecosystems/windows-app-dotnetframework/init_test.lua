-- .NET Framework: Release bands and runtime file versions

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_release_bands()
  local cases = { { 528040, "4.8" }, { 528039, "4.7.2" }, { 600000, "4.8.1" }, { 533320, "4.8.1" },
                  { 378389, "4.5" }, { 378388, nil }, { "528040", nil } }
  for _, c in ipairs(cases) do
    testing.assert_equals(c[2], band_of(c[1]), tostring(c[1]))
  end
end

function test_highest_child_version_is_numeric()
  testing.assert_equals("4.8.9032.0", highest_version({ { version = "4.8.4700.0" }, { version = "4.8.9032.0" } }))
  testing.assert_equals("4.8.4700.0", highest_version({ { version = "4.8.9032" }, { version = "4.8.4700.0" } }))
  testing.assert_nil(highest_version({ { version = "4.8.9032" } }))
end

function test_paths_off_windows_are_unchanged()
  testing.assert_equals("/Windows/Microsoft.NET/Framework64/v4.0.30319/clr.dll",
    target_path("/Windows/Microsoft.NET/Framework64/v4.0.30319/clr.dll"))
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
