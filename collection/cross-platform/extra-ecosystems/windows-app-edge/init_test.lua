-- windows-app-edge: msedge.exe and its channel

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_channels()
  local r = testing.scan_directory("_testdata")
  local by = {}
  for _, f in ipairs(r.findings) do by[f.version] = f.purl end
  testing.assert_length(r.findings, 3)
  testing.assert_equals("pkg:generic/microsoft/edge@140.0.3485.54", by["140.0.3485.54"])
  testing.assert_equals("pkg:generic/microsoft/edge@142.0.3542.0?channel=canary", by["142.0.3542.0"])
  testing.assert_equals("pkg:generic/microsoft/edge@141.0.3500.0", by["141.0.3500.0"])
end

function test_channel_of()
  local cases = {
    { "C:\\Program Files (x86)\\Microsoft\\Edge SxS\\Application\\msedge.exe", "canary" },
    { "C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe", "dev" },
    { "/mnt/c/Program Files (x86)/Microsoft/EDGE BETA/Application/MSEDGE.EXE", "beta" },
    { "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe", nil },
    { "C:\\Program Files (x86)\\Microsoft\\Edge SxS\\Application\\msedgeXexe", nil },
    { "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\msedge.exe", nil },
  }
  for _, c in ipairs(cases) do
    testing.assert_equals(c[2], channel_of(c[1]), c[1])
  end
end
