-- lm-studio-installation discovery: LM Studio install paths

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
  testing.assert_equals("Programs/LM Studio/LM Studio.exe,Programs/LM Studio/resources/app/package.json",
                        selected("_testdata"))
end
