-- ollama-models: manifests of pulled models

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

function test_default_host_and_library()
  local f = only("_testdata/library")
  testing.assert_equals("llama3", f.name)
  testing.assert_matches(f.purl, "^pkg:ollama/llama3@[0-9a-f]+$")
  testing.assert_equals("machine-learning-model", f.component_type)
end

function test_default_host_other_namespace()
  testing.assert_matches(only("_testdata/user").purl, "^pkg:ollama/myuser/mymodel@")
end

function test_other_host()
  testing.assert_matches(only("_testdata/host").purl, "^pkg:ollama/hf.co/bartowski/qwen@")
end

function test_display_namespace_ignores_case()
  testing.assert_equals("", display_namespace("Registry.Ollama.AI", "Library"))
  testing.assert_equals("MyUser", display_namespace("registry.ollama.ai", "MyUser"))
  testing.assert_equals("hf.co/x", display_namespace("hf.co", "x"))
end
