-- docker-binary discovery: docker, dockerd, containerd and runc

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
  testing.assert_equals("usr/bin/containerd,usr/bin/docker,usr/bin/runc,win/dockerd.exe", selected("_testdata"))
end
