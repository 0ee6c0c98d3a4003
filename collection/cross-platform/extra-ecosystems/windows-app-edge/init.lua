-- windows-app-edge collection plug-in: Edge and its preview channels, one component per version and channel.

function get_collector_name()
  return "windows-app-edge"
end

function subscribe_to_event()
  return "FoundWindowsApps:Edge"
end

local channels = { ["edge sxs"] = "canary", ["edge dev"] = "dev", ["edge beta"] = "beta" }

-- The channel named by the folder before Application, or nil (stable, WebView and others).
function channel_of(path)
  local p = path:gsub("\\", "/"):lower()
  local folder = p:match("([^/]+)/application/msedge%.exe$")
  return folder and channels[folder]
end

local pending, order = {}, {}

local function directory_of(path)
  return path:match("^(.*)[/\\][^/\\]*$") or path
end

function collect(file_path)
  local version = kestrix.parse_product_version(file_path)
  if version == nil or version == "" then
    return
  end
  local channel = channel_of(file_path)
  local key = version .. "\0" .. (channel or "")
  if not pending[key] then
    pending[key] = { version = version, channel = channel, dirs = {} }
    order[#order + 1] = key
  end
  table.insert(pending[key].dirs, directory_of(file_path))
end

function finalize()
  local found, keys = pending, order
  pending, order = {}, {}
  for _, key in ipairs(keys) do
    local g = found[key]
    local q = {}
    if g.channel then
      q.channel = g.channel
    end
    kestrix.push_package({
      name = "Edge",
      version = g.version,
      namespace = "microsoft",
      purl_name = "edge",
      purl_type = "generic",
      component_type = kestrix.component_types.APPLICATION,
      qualifiers = q,
      source_paths = g.dirs,
    })
  end
end
