-- windows-app-visualstudio: the instance's state.json

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_product_name_trimmed_and_case_folded()
  local f = only("_testdata/ok")
  testing.assert_equals("Visual Studio", f.name)
  testing.assert_equals("pkg:generic/microsoft/visualstudio@17.14.13", f.purl)
end

function test_other_product_or_empty_version()
  none("_testdata/other")
  none("_testdata/noversion")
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
