-- mozilla-installation: the [App] section of application.ini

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

function test_firefox_esr()
  local f = only("_testdata/firefox-esr")
  testing.assert_equals("firefox-esr", f.name)
  testing.assert_equals("pkg:generic/mozilla/firefox-esr@115.6.0" .. distro(), f.purl)
end

function test_thunderbird()
  testing.assert_equals("thunderbird", only("_testdata/thunderbird").name)
end

function test_unknown_product()
  none("_testdata/unknown")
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
