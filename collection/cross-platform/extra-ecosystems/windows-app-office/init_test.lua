-- windows-app-office: Office applications; the suite comes from the registry

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

-- The directory target is Linux, so there is no Click-to-Run key: each
-- application keeps its own file version and no suite is reported.
function test_without_click_to_run()
  local r = testing.scan_directory("_testdata")
  local by = {}
  for _, f in ipairs(r.findings) do by[f.name] = f end
  testing.assert_length(r.findings, 2)
  testing.assert_nil(by.Office)
  testing.assert_equals("pkg:generic/microsoft/outlook@16.0.18000.20000", (by.Outlook or {}).purl)
  testing.assert_equals("pkg:generic/microsoft/excel@16.0.18025.20104", (by.Excel or {}).purl)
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
