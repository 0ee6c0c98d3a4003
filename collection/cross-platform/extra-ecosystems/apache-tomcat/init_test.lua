-- apache-tomcat: Implementation-Version of catalina.jar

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
  local f = only("_testdata/lib")
  testing.assert_equals("tomcat", f.name)
  testing.assert_equals("pkg:generic/apache/tomcat@10.1.34" .. distro(), f.purl)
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

-- A manifest line with 50,000 blanks inside its value: reported as it is,
-- trimmed at both ends only.
function test_long_blank_run_in_the_manifest_line()
  local f = only("_testdata/blanks/lib")
  testing.assert_true(f.version == "10.1.34" .. string.rep(" ", 50000) .. "x", "version of " .. #(f.version or "") .. " bytes")
end
