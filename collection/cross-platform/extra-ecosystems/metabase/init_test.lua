-- metabase: the tag of version.properties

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

function test_open_source_and_enterprise_editions()
  testing.assert_equals("pkg:generic/metabase/metabase@0.50.3" .. distro(), only("_testdata/oss").purl)
  testing.assert_equals("1.50.3", only("_testdata/enterprise").version)
end

function test_last_tag_line_wins()
  testing.assert_equals("0.50.7", only("_testdata/twotags").version)
end

function test_not_a_tag()
  none("_testdata/commented")
  none("_testdata/noprefix")
  none("_testdata/short")
end
