-- swift-spm collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

-- owner path and repository name of a pin's location
function split_location(location)
  -- After the last separator: "([^/:]+)$" would retry a long last segment
  -- from each of its characters when a separator ends the text.
  local name = location:match("^.*[/:](.*)$") or location
  if name == "" then
    name = location
  end
  name = name:gsub("%.git$", "")
  local path = location:gsub("%.git$", ""):gsub("^https?://", ""):gsub("^git@", ""):gsub(":", "/")
  local segments = {}
  for s in path:gmatch("[^/]+") do
    segments[#segments + 1] = s
  end
  local namespace
  if #segments >= 2 then
    namespace = table.concat(segments, "/", 1, #segments - 1)
  end
  return name, namespace
end

function pins_of(resolved)
  local schema = tonumber(resolved.version)
  local pins
  if schema == nil then
    if type(resolved.pins) ~= "table" then
      return {}, 0
    end
    schema, pins = 3, resolved.pins
  elseif schema >= 2 then
    pins = resolved.pins
  else
    pins = type(resolved.object) == "table" and resolved.object.pins
  end
  return type(pins) == "table" and pins or {}, schema
end

function collect(file_path)
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  local resolved = kestrix.json_decode(content)
  if type(resolved) ~= "table" then
    return
  end
  local pins, schema = pins_of(resolved)
  for _, pin in ipairs(pins) do
    if type(pin) == "table" and (schema < 2 or pin.kind == nil or pin.kind == "remoteSourceControl") then
      local identity, location
      if schema >= 2 then
        identity, location = pin.identity, pin.location
      else
        identity, location = pin.package, pin.repositoryURL
      end
      local name, namespace
      if type(location) == "string" and location ~= "" then
        name, namespace = split_location(location)
      else
        name = identity
      end
      local version = type(pin.state) == "table" and pin.state.version
      if type(name) == "string" and name ~= "" and type(version) == "string" and version ~= "" then
        kestrix.push_package({
          name = name,
          version = version,
          namespace = namespace,
          purl_type = "swift",
          component_type = kestrix.component_types.LIBRARY,
        })
      end
    end
  end
end
