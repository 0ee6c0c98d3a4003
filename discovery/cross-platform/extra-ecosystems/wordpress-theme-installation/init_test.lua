-- wordpress-theme-installation discovery: theme style sheets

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

function test_style_of_a_theme_directory()
  testing.assert_equals("wp-content/themes/twentytwentyfour/style.css", selected("_testdata"))
end
