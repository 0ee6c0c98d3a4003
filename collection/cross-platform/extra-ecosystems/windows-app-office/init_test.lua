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
