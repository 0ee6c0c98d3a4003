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

-- Blanks come off both ends; a long run of them inside the text costs one
-- pass, not one pass per blank.
function test_trim_is_linear()
  local run = string.rep(" ", 100000)
  local cases = { { " \t1.0 \v", "1.0" }, { "", "" }, { run, "" }, { "a" .. run .. "b" .. run, "a" .. run .. "b" } }
  for i, c in ipairs(cases) do
    testing.assert_true(trim(c[1]) == c[2], "case " .. i)
  end
end

-- A tag line with 100,000 blanks inside its value, then the real tag line.
function test_long_blank_run_in_a_tag_line()
  testing.assert_equals("0.50.3", only("_testdata/blanks").version)
  local run = string.rep(" ", 100000)
  testing.assert_true(metabase_tag("tag=v1" .. run .. "x" .. run) == "v1" .. run .. "x")
  testing.assert_equals("", metabase_tag("tag" .. run))
  testing.assert_equals("=v1", metabase_tag("tag:=v1"))
end

function test_long_runs_in_a_tag()
  local digits = string.rep("1", 100000)
  testing.assert_nil(metabase_version("v0.50." .. digits .. "!"))
  testing.assert_nil(metabase_version("v0.50." .. digits .. " "))
  testing.assert_nil(metabase_version("v" .. digits .. "." .. digits))
  testing.assert_true(metabase_version("v0.50." .. digits .. "-rc_1") == "0.50." .. digits .. "-rc_1")
  testing.assert_equals("1.50.3.x", metabase_version("v1.50.3.x"))
  testing.assert_nil(metabase_version("v1.50.x"))
end
