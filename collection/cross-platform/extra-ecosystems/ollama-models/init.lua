-- ollama-models collection plug-in: manifests of models pulled by the Ollama client.

-- The Ollama client's own registry host and namespace.
local default_host, default_namespace = "registry.ollama.ai", "library"

function display_namespace(host, namespace)
  if host:lower() ~= default_host then
    return host .. "/" .. namespace
  end
  if namespace:lower() == default_namespace then
    return ""
  end
  return namespace
end

function collect(file_path)
  local p = file_path:gsub("\\", "/")
  local m = kestrix.regex_match(p, "(?:^|/)models/manifests/([^/]+)/([^/]+)/([^/]+)/([^/]+)$")
  if m == nil then
    kestrix.log_warn("could not parse Ollama manifest path: " .. file_path)
    return
  end
  local digest = kestrix.hash_file(file_path, kestrix.hash_algorithms.SHA256)
  if digest == nil or digest == "" then
    kestrix.log_warn("could not hash Ollama manifest: " .. file_path)
    return
  end
  kestrix.push_package({
    name = m[4],
    version = digest,
    namespace = display_namespace(m[2], m[3]),
    purl_type = "ollama",
    component_type = kestrix.component_types.MACHINE_LEARNING_MODEL,
  })
end
