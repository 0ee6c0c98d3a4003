-- redis: the version beside the build stamp, or from a build path.

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

function test_version_before_timestamp()
  local f = only("_testdata/timestamp")
  testing.assert_equals("redis-server", f.name)
  testing.assert_equals("7.0.15", f.version)
  testing.assert_equals("pkg:generic/redis/redis-server@7.0.15?distro=" .. kestrix.get_platform(), f.purl)
  testing.assert_equals("application", f.component_type)
end

function test_patch_starting_like_a_timestamp()
  testing.assert_equals("7.2.16", only("_testdata/patch16").version)
end

function test_buildkit_host_name()
  testing.assert_equals("7.2.4", only("_testdata/buildkit").version)
end

function test_build_path()
  testing.assert_equals("6.2.14", only("_testdata/buildpath").version)
end

function test_version_helper()
  testing.assert_equals("7.0.5", redis_version("x\0007.0.528009\000"))
  testing.assert_nil(redis_version("no version here"))
end

-- The stamp is searched in the file's bytes: what follows the host name up
-- to the next NUL but is no UTF-8 is not part of it.
function test_bytes_after_the_host_name()
  testing.assert_equals("7.2.4", only("_testdata/highbytes").version)
end

-- Debian's redis-server is a link to redis-check-rdb beside it.
function test_debian_link()
  for _, scan in ipairs({ "scan_directory", "scan_localhost" }) do
    local r = testing[scan]("_testdata/debianlink")
    testing.assert_length(r.findings, 1, scan)
    testing.assert_equals("7.0.15", (r.findings[1] or {}).version, scan)
  end
end
