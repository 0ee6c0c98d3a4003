-- chrome-installation: Chrome's VERSION file, chrome.exe and puppeteer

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

function test_version_file()
  local f = only("_testdata/linux")
  testing.assert_equals("chrome", f.name)
  testing.assert_equals("pkg:generic/google/chrome@120.0.6099.109" .. distro(), f.purl)
end

function test_version_file_needs_all_four_parts()
  none("_testdata/partial")
end

function test_puppeteer()
  local f = only("_testdata/puppeteer")
  testing.assert_equals("puppeteer", f.name)
  testing.assert_equals("21.6.1", f.version)
  testing.assert_contains(f.purl, "distro=" .. kestrix.get_platform())
end

function test_chrome_exe_product_version()
  local f = only("_testdata/windows")
  testing.assert_equals("chrome", f.name)
  testing.assert_equals("120.0.6099.130", f.version)
end
