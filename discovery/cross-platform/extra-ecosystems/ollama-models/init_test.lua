-- ollama-models discovery: model manifests by their four path levels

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

function test_manifests()
  testing.assert_equals("models/manifests/registry.ollama.ai/library/llama3/latest", selected("_testdata"))
end
