-- zed-installation: the version in the binary

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

local function distro()
  return "?distro=" .. kestrix.get_platform()
end

function test_release_block_anchored_at_the_hash()
  testing.assert_equals("1.2.6", only("_testdata/release").version)
  testing.assert_equals("1.2.6", release_version("1.2.620" .. string.rep("ab", 19)))
end

function test_cargo_version()
  testing.assert_equals("pkg:generic/zed-industries/zed@0.150.4" .. distro(), only("_testdata/cargo").purl)
end
