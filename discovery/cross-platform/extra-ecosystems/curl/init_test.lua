-- curl discovery: the curl tool and libcurl's header on two events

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

function test_two_events()
  testing.scan_directory("_testdata")
  local events = discover()
  -- the include/curl directory is selected too; the collector takes regular files only
  testing.assert_length(events["EventNameFoundCurl"] or {}, 3)
  testing.assert_length(events["EventNameFoundLibcurl"] or {}, 1)
end
