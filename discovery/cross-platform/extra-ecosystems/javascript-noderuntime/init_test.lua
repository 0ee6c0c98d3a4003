-- javascript-noderuntime discovery: node executables of runtime installs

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

function test_runtime_paths_only()
  testing.assert_equals("hosted/node-versions/20.1.0/installation/node.exe,usr/bin/node", selected("_testdata"))
end
