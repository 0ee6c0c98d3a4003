-- cursor-installation: the Electron manifest

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

local function distro()
  return "?distro=" .. kestrix.get_platform()
end

function test_linux_binary_reads_resources_manifest()
  testing.assert_equals("/usr/share/cursor/resources/app/package.json", manifest_of("/usr/share/cursor/cursor"))
  local r = testing.scan_directory("_testdata")
  testing.assert_true(#r.findings >= 1)
  for _, f in ipairs(r.findings) do
    testing.assert_equals("pkg:generic/cursor/cursor@1.5.9" .. distro(), f.purl)
  end
end

function test_windows_path_keeps_backslashes()
  testing.assert_equals("C:\\Users\\me\\AppData\\Local\\Programs\\cursor\\resources\\app\\package.json",
    manifest_of("C:\\Users\\me\\AppData\\Local\\Programs\\cursor\\Cursor.exe"))
  testing.assert_equals("C:\\c\\resources\\app\\package.json", manifest_of("C:\\c\\resources\\app\\package.json"))
  testing.assert_nil(manifest_of("/opt/cursor/package.json"))
end
