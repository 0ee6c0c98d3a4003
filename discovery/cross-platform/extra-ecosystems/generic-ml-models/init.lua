-- generic-ml-models discovery plug-in.

function get_scanner_description()
  return "Scans for generic AI/ML model files (.gguf, .safetensors, .onnx, .pt, .pth, .h5)"
end

function get_scanner_groups()
  return { kestrix.groups.MACHINE_LEARNING, kestrix.groups.PACKAGE_COLLECTOR }
end

-- Test data of Python packages that ship model files of their own.
local excluded = { "site-packages/onnx/backend/test", "site-packages/h5py/tests/data_files" }

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_path_regex({ "(?i)\\.(gguf|safetensors|onnx|pt|pth|h5)$" }) or {}) do
    local p = path:gsub("\\", "/")
    local keep = true
    for _, x in ipairs(excluded) do
      if p:find(x, 1, true) then
        keep = false
        break
      end
    end
    if keep then
      out[#out + 1] = path
    end
  end
  return out
end

local home_model_dirs = {
  "/.keras/models", "/.cache/lm-studio/models", "/.local/share/nomic.ai/GPT4All", "/.jan/models",
  "/.cache/llama.cpp", "/.tabby/models", "/.local/share/localai/models", "/text-generation-webui/models",
  "/ComfyUI/models", "/stable-diffusion-webui/models",
}

function get_localhost_scan_paths()
  local patterns = { "/app/models", "/models", "/workspace/models" }
  for _, home in ipairs(kestrix.get_home_dirs() or {}) do
    for _, d in ipairs(home_model_dirs) do
      patterns[#patterns + 1] = home .. d
    end
  end
  return kestrix.resolve_glob_paths(patterns) or {}
end
