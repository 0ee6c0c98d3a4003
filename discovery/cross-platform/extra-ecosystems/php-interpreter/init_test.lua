-- php-interpreter discovery: php executables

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

function test_versioned_names()
  testing.assert_equals("usr/bin/php8.2,win/php.exe", selected("_testdata"))
end

function test_linux_local_paths()
  local paths = get_localhost_scan_paths()
  testing.assert_length(paths, 30)
  testing.assert_equals("/usr/local/bin/php", paths[1])
end
