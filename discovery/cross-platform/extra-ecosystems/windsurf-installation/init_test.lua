-- windsurf-installation discovery: Windsurf install paths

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
  testing.assert_equals("usr/share/windsurf,usr/share/windsurf/windsurf", selected("_testdata"))
end
