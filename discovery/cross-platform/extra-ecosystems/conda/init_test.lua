-- conda discovery: conda-meta records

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

function test_json_records_directly_inside_conda_meta()
  testing.assert_equals("env/conda-meta/numpy-1.26.4-0.json,env/conda-meta/zlib-1.2.13-0.json", selected("_testdata"))
end
