-- generic-ml-models discovery: model files by extension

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

function test_extensions_in_any_case_but_not_package_test_data()
  testing.assert_equals("models/MODEL.GGUF,models/b.safetensors,models/c.pt", selected("_testdata"))
end

function test_groups()
  testing.assert_equals("machine-learning", get_scanner_groups()[1])
end
