-- chrome-installation discovery: Chrome's VERSION file, chrome.exe and puppeteer

-- The selected paths below _testdata, sorted and joined with commas.
local function selected(dir)
  testing.scan_directory(dir)
  local names = {}
  for _, p in ipairs(discover()) do
    names[#names + 1] = p:match("_testdata/(.*)$") or p
  end
  table.sort(names)
  return table.concat(names, ",")
end

function test_version_only_inside_a_chrome_directory()
  testing.assert_equals("opt/google/chrome/VERSION,win/Google/Chrome/Application/chrome.exe,"
                        .. "x/node_modules/puppeteer/package.json", selected("_testdata"))
end
