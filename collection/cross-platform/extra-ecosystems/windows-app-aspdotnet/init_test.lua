-- windows-app-aspdotnet: shared runtime directories

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_one_component_per_version()
  local r = testing.scan_directory("_testdata")
  testing.assert_length(r.findings, 2)
  testing.assert_equals("8.0.19", version_of("C:\\dotnet\\shared\\Microsoft.AspNetCore.App\\8.0.19\\x.json"))
  testing.assert_nil(version_of("/dotnet/shared/Microsoft.NETCore.App/8.0.19/Microsoft.AspNetCore.App.deps.json"))
end
