-- docker-binary collection plug-in.

-- Per binary, the version stamps the linker writes, newest module path first.
local patterns = {
  docker = { "docker/cli/cli/version\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)" },
  dockerd = { "moby/moby/v2/dockerversion\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)",
              "docker/docker/dockerversion\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)" },
  containerd = { "containerd/containerd/v2/version\\.Version=v?(\\d+\\.\\d+\\.\\d+[\\w-]*)",
                 "containerd/containerd/version\\.Version=v?(\\d+\\.\\d+\\.\\d+[\\w-]*)" },
  runc = { "opencontainers/runc/version\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)",
           "mod\\s+github\\.com/opencontainers/runc\\s+v(\\d+\\.\\d+\\.\\d+[\\w-]*)" },
}

function find_version(file_path, key)
  for _, pattern in ipairs(patterns[key] or {}) do
    for _, search in ipairs({ "search_binary", "search_binary_raw" }) do
      local match, err = kestrix[search](file_path, pattern)
      if match then
        return kestrix.regex_find(match, "\\d+\\.\\d+\\.\\d+[0-9A-Za-z-]*")
      elseif err then
        kestrix.log_debug(search .. " failed for " .. file_path .. ": " .. err)
      end
    end
  end
  return nil
end

function collect(file_path)
  local st = kestrix.file_stat(file_path)
  if st and not st.is_regular then
    kestrix.log_debug("Skipped: " .. file_path)
    return
  end
  local base = file_path:match("[^/\\]*$")
  local key = base:gsub("%.exe$", "")
  local version = find_version(file_path, key)
  if version == nil then
    return
  end
  kestrix.push_package({
    name = base,
    version = version,
    namespace = "docker",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
  })
end
