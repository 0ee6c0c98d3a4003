-- microsoft-sql-server discovery: the registry pseudo path on Windows only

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

function test_nothing_off_windows()
  testing.scan_directory("_testdata")
  testing.assert_length(discover(), 0)
  testing.assert_equals("pkg-scanner", get_scanner_groups()[1])
end
