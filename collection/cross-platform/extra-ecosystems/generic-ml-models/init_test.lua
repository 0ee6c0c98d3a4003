-- generic-ml-models: model files by their first bytes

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

function test_gguf_without_purl()
  local f = only("_testdata/gguf")
  testing.assert_equals("m.gguf", f.name)
  testing.assert_equals("machine-learning-model", f.component_type)
  testing.assert_equals("", f.purl)
end

function test_other_signatures()
  testing.assert_equals("model.safetensors", only("_testdata/safetensors").name)
  testing.assert_equals("weights.h5", only("_testdata/hdf5").name)
  testing.assert_equals("model.pt", only("_testdata/pytorch").name)
end

function test_too_small_zero_header_and_unknown()
  none("_testdata/tiny")
  none("_testdata/zeros")
  none("_testdata/unknown")
end

function test_magic_table()
  local cases = {
    { "\128\2\3\4\5\6\7\8", "pytorch-pickle" },
    { "\8\1\2\3\4\5\6\7", "onnx" },
    { "\0\0\0\0\0\0\0\0{", nil },
    { "\1\0\0\0\0\0\0\0{", "safetensors" },
    { "\1\0\0\0\0\0\0\0", nil },
  }
  for _, c in ipairs(cases) do
    testing.assert_equals(c[2], model_kind(c[1]))
  end
end
