-- apache-struts: Implementation-Version of struts2-core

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

function test_manifest_version()
  testing.assert_equals("pkg:generic/apache/struts@6.3.0.2" .. distro(), only("_testdata").purl)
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
