-- windows-app-dotnet: shared runtime directories

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_runtime_directory_version()
  testing.assert_equals("pkg:generic/microsoft/dotnet@8.0.19", only("_testdata/dotnet").purl)
end

function test_other_parent_directory()
  none("_testdata/misplaced")
  testing.assert_nil(version_of("/x/shared/Microsoft.AspNetCore.App/8.0.1/Microsoft.NETCore.App.deps.json"))
end
