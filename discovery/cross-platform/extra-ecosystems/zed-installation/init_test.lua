-- zed-installation discovery: Zed install paths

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

function test_install_paths_only()
  testing.assert_equals("opt/zed,opt/zed/bin/zed", selected("_testdata"))
end
