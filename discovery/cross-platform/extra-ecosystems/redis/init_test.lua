-- redis discovery: redis-server by its base name.

function test_selects_redis_server_by_name()
  testing.scan_directory("_testdata/tree")
  local found = discover()
  testing.assert_length(found, 1)
  testing.assert_matches(found[1] or "", "/usr/bin/redis-server$")
end

-- No built-in plug-in finds anything in an empty directory.
function test_empty_directory_selects_nothing()
  local r = testing.scan_directory("_testdata/empty")
  testing.assert_length(r.findings, 0)
  testing.assert_length(discover(), 0)
end

-- Debian's redis-server is a link to redis-check-rdb, which links are not
-- listed beside: the link is selected.
function test_selects_debians_link()
  testing.scan_directory("_testdata/debian")
  local found = discover()
  testing.assert_length(found, 1)
  testing.assert_matches(found[1] or "", "/usr/bin/redis-server$")
end
