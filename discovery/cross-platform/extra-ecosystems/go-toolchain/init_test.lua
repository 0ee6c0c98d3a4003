-- go-toolchain discovery: go/VERSION in any letter case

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

function test_go_version_any_case()
  testing.assert_equals("usr/local/GO/version", selected("_testdata"))
end

function test_linux_local_path()
  testing.assert_equals("/usr/local/go/VERSION", get_localhost_scan_paths()[1])
end
