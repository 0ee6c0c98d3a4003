-- windows-app-nuget: nuget.exe

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_revision_dropped()
  testing.assert_equals("pkg:generic/microsoft/nuget@6.14.0", only("_testdata").purl)
end
