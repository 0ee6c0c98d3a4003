-- windows-app-defender: MsMpEng.exe

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_two_copies_of_one_version_give_one_component()
  local f = only("_testdata")
  testing.assert_equals("Defender", f.name)
  testing.assert_equals("pkg:generic/microsoft/defender@4.18.25070.5", f.purl)
end
