-- huggingface-models collection plug-in: snapshot folders of the Hugging Face hub cache.

function model_of(path)
  local p = path:gsub("\\", "/")
  local m = kestrix.regex_match(p, "(?:^|/)hub/models--(?:([^/]+?)--)?([^/]+)/snapshots/([0-9a-fA-F]{40})$")
  if m == nil then
    return nil
  end
  return m[2] or "", m[3], m[4]
end

function collect(file_path)
  local namespace, name, commit = model_of(file_path)
  if not name then
    kestrix.log_warn("could not parse HuggingFace model info from path: " .. file_path)
    return
  end
  kestrix.push_package({
    name = name,
    version = commit,
    namespace = namespace,
    purl_type = "huggingface",
    component_type = kestrix.component_types.MACHINE_LEARNING_MODEL,
  })
end
