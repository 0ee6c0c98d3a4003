-- openssh-installation collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local match = kestrix.search_binary(file_path, "OpenSSH_for_Windows_(\\d+\\.\\d+(\\.\\d+)?p?\\d*)")
      or kestrix.search_binary(file_path, "OpenSSH_(\\d+\\.\\d+(\\.\\d+)?p?\\d*)")
  if match == nil then
    return
  end
  local version = match:match("_([^_]*)$")
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = "openssh",
    version = version,
    namespace = "openssh",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
  })
end
