-- huggingface-models: snapshot folders of the hub cache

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

function test_snapshot_with_namespace()
  local f = only("_testdata/org")
  testing.assert_equals("pkg:huggingface/org/name@0123456789abcdef0123456789abcdef01234567", f.purl)
  testing.assert_equals("machine-learning-model", f.component_type)
end

function test_snapshot_without_namespace()
  testing.assert_equals("pkg:huggingface/gpt2@607a30d783dfa663caf39e06633721c8d4cfcd7e", only("_testdata/plain").purl)
end

function test_paths()
  local ns, name, commit = model_of("C:\\Users\\me\\.cache\\huggingface\\hub\\models--a--b--c\\snapshots\\" .. string.rep("a", 40))
  testing.assert_equals("a", ns)
  testing.assert_equals("b--c", name)
  testing.assert_equals(string.rep("a", 40), commit)
  testing.assert_nil(model_of("/hub/models--x/snapshots/abc"))
end
