-- ai-ide-extensions discovery: AI assistant extensions of VS Code and JetBrains IDEs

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

function test_prefix_directly_followed_by_a_digit()
  testing.assert_equals("ext/continue.continue-0.8.52/package.json,ext/tormaquelin.claude-dev-3.1.0/package.json,"
                        .. "jb/Sourcegraph/META-INF/plugin.xml", selected("_testdata"))
end
