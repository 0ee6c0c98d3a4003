-- huggingface-models discovery: snapshot directories of the hub cache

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

function test_snapshot_directories_named_by_a_commit()
  testing.assert_equals("hub/models--org--m/snapshots/0123456789abcdef0123456789abcdef01234567", selected("_testdata"))
end
