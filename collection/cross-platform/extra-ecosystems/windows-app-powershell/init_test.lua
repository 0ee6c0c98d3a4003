-- windows-app-powershell: pwsh.exe's product version without its revision

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_revision_dropped()
  local f = only("_testdata")
  testing.assert_equals("PowerShell", f.name)
  testing.assert_equals("pkg:generic/microsoft/powershell@7.5.3", f.purl)
  testing.assert_equals("7", drop_revision("7"))
  testing.assert_equals("1.104.2", drop_revision("1.104.2.0"))
end
