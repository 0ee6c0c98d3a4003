-- nginx-installation discovery: nginx executables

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
  testing.assert_equals("etc/nginx,usr/sbin/nginx", selected("_testdata"))
end

function test_linux_local_paths()
  testing.assert_equals("/usr/sbin/nginx", get_localhost_scan_paths()[1])
end
