-- apache-cassandra discovery: the apache-cassandra JAR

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

function test_versioned_jar_name()
  testing.assert_equals("lib/apache-cassandra-4.1.3.jar", selected("_testdata"))
end

function test_linux_local_paths()
  testing.assert_equals("/usr/share/cassandra/lib/", get_localhost_scan_paths()[1])
end
