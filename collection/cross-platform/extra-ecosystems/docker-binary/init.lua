-- docker-binary collection plug-in.

-- Per binary, the version stamps the linker writes, newest module path
-- first, each with the literal text that any match of it holds.
local patterns = {
  docker = { { "docker/cli/cli/version\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)", "docker/cli/cli/version.Version=" } },
  dockerd = { { "moby/moby/v2/dockerversion\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)", "moby/moby/v2/dockerversion.Version=" },
              { "docker/docker/dockerversion\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)", "docker/docker/dockerversion.Version=" } },
  containerd = { { "containerd/containerd/v2/version\\.Version=v?(\\d+\\.\\d+\\.\\d+[\\w-]*)",
                   "containerd/containerd/v2/version.Version=" },
                 { "containerd/containerd/version\\.Version=v?(\\d+\\.\\d+\\.\\d+[\\w-]*)",
                   "containerd/containerd/version.Version=" } },
  runc = { { "opencontainers/runc/version\\.Version=(\\d+\\.\\d+\\.\\d+[\\w-]*)", "opencontainers/runc/version.Version=" },
           { "mod\\s+github\\.com/opencontainers/runc\\s+v(\\d+\\.\\d+\\.\\d+[\\w-]*)", "github.com/opencontainers/runc" } },
}

-- One pass over the file tells which patterns can match at all: the
-- executables are large, and a pattern whose literal text is missing would
-- cost a section search and a whole-file search for nothing.
function possible(file_path, list)
  local needles = {}
  for i, p in ipairs(list) do
    needles[i] = p[2]
  end
  local found = kestrix.contains_bytes(file_path, needles)
  if found == nil then
    -- Unreadable here; the searches report why.
    found = {}
    for i = 1, #list do
      found[i] = true
    end
  end
  return found
end

function find_version(file_path, key)
  local list = patterns[key] or {}
  if #list == 0 then
    return nil
  end
  local found = possible(file_path, list)
  for i, p in ipairs(list) do
    if found[i] then
      for _, search in ipairs({ "search_binary", "search_binary_raw" }) do
        local match, err = kestrix[search](file_path, p[1])
        if match then
          return kestrix.regex_find(match, "\\d+\\.\\d+\\.\\d+[0-9A-Za-z-]*")
        elseif err then
          kestrix.log_debug(search .. " failed for " .. file_path .. ": " .. err)
        end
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
