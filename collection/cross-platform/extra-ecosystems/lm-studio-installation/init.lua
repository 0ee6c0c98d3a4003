-- lm-studio-installation collection plug-in: the Electron app's manifest.

NAME, NAMESPACE = "lm-studio", "lmstudio"
local binaries = { "LM Studio.exe" }

-- The manifest beside a binary: <dir>/resources/app/package.json with the binary path's separator.
function manifest_for(binary)
  local sep = binary:match("[/\\]") or "/"
  local dir = binary:match("^(.*)[/\\][^/\\]*$") or "."
  return table.concat({ dir, "resources", "app", "package.json" }, sep)
end

function manifest_of(path)
  local base = path:match("[^/\\]*$")
  for _, b in ipairs(binaries) do
    if base == b then
      return manifest_for(path)
    end
  end
  local p = path:gsub("\\", "/")
  if base == "package.json" and p:sub(-#"resources/app/package.json") == "resources/app/package.json" then
    return path
  end
  return nil
end

function collect(file_path)
  local st = kestrix.file_stat(file_path)
  if st == nil or st.is_dir then
    return
  end
  local manifest = manifest_of(file_path)
  if not manifest then
    return
  end
  local content = kestrix.read_file(manifest)
  if content == nil then
    kestrix.log_debug("failed to read " .. manifest)
    return
  end
  local doc = kestrix.json_decode(content)
  if type(doc) ~= "table" then
    kestrix.log_debug("failed to decode manifest JSON")
    return
  end
  if type(doc.version) ~= "string" or doc.version == "" then
    return
  end
  kestrix.push_package({
    name = NAME,
    version = doc.version,
    namespace = NAMESPACE,
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
