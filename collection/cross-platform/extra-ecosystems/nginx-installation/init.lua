-- nginx-installation collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local match, err = kestrix.search_binary(file_path, "nginx/(\\d+\\.\\d+\\.\\d+)")
  if match == nil then
    if err then
      kestrix.log_debug("expected to parse version from " .. file_path .. ", but got: " .. err)
    end
    return
  end
  local version = match:match("/(.*)$")
  kestrix.push_package({
    name = "nginx",
    version = version,
    namespace = "nginx",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
