-- openssh-installation collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

local patterns = { "OpenSSH_for_Windows_(\\d+\\.\\d+(\\.\\d+)?p?\\d*)", "OpenSSH_(\\d+\\.\\d+(\\.\\d+)?p?\\d*)" }

-- Of the versions a pattern finds, the first with the portable release
-- (9.2p1): sshd also holds the bare release in a format text before it.
function sshd_version(file_path)
  for _, pattern in ipairs(patterns) do
    local found = kestrix.search_binary_all(file_path, pattern)
    if found then
      for _, v in ipairs(found) do
        if v:find("p", 1, true) then
          return v
        end
      end
      return found[1]
    end
  end
  return nil
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local version = sshd_version(file_path)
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
