-- windows-app-visualstudiocode: Code.exe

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
  testing.assert_equals("Visual Studio Code", f.name)
  testing.assert_equals("pkg:generic/microsoft/visualstudiocode@1.104.2", f.purl)
end
