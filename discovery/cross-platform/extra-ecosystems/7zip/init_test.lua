-- 7zip discovery: the 7-Zip executables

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

function test_names()
  testing.assert_equals("7-Zip/7z.exe,7-Zip/7za.exe", selected("_testdata"))
end

function test_no_local_paths_off_windows()
  testing.assert_length(get_localhost_scan_paths(), 0)
end
