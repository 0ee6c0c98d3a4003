-- ai-ide-extensions: VS Code and JetBrains extensions of AI assistants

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

function test_vscode_extension_version_trimmed()
  local f = only("_testdata/continue")
  testing.assert_equals("continue", f.name)
  testing.assert_equals("pkg:generic/continue-dev/continue@1.2.3" .. distro(), f.purl)
  testing.assert_equals("pkg:generic/cline/cline@3.4.0" .. distro(), only("_testdata/cline").purl)
end

function test_jetbrains_plugin_xml()
  local f = only("_testdata/cody")
  testing.assert_equals("pkg:generic/sourcegraph/cody@7.1.0" .. distro(), f.purl)
end

function test_prefix_must_be_followed_by_a_digit()
  testing.assert_nil(vscode_tool("/x/extensions/continue.continue-chat-1.0.0/package.json"))
  testing.assert_equals("continue", (vscode_tool("C:\\x\\continue.continue-1.0.0\\package.json") or {}).name)
end

function test_sourcegraph_directory_needs_its_capital()
  testing.assert_nil(jetbrains_tool("/x/plugins/sourcegraph/META-INF/plugin.xml"))
  testing.assert_equals("cody", (jetbrains_tool("/x/plugins/Sourcegraph/META-INF/plugin.xml") or {}).name)
end

function test_manifest_without_version()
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
