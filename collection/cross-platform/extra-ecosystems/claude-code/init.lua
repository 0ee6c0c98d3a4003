-- claude-code collection plug-in: the npm package beside the claude binary.

function manifest_path(binary)
  local sep = binary:match("[/\\]") or "/"
  local dir = binary:match("^(.*)[/\\][^/\\]*$") or "."
  local parent = dir:match("^(.*)[/\\][^/\\]*$") or "."
  return table.concat({ parent, "lib", "node_modules", "@anthropic-ai", "claude-code", "package.json" }, sep)
end

function collect(file_path)
  local path = manifest_path(file_path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_debug("failed to read " .. path .. ": " .. tostring(err))
    return
  end
  local doc = kestrix.json_decode(content)
  if type(doc) ~= "table" or type(doc.version) ~= "string" or doc.version == "" then
    kestrix.log_debug("no version in " .. path)
    return
  end
  kestrix.push_package({
    name = "claude-code",
    version = doc.version,
    namespace = "anthropic",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
