-- swift-spm discovery plug-in.

function get_scanner_description()
  return "Discovers Swift Package Manager Package.resolved lockfiles"
end

-- Package.resolved files of the .build cache are copies, not the project's pins.
function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name({ "Package.resolved" }) or {}) do
    local in_build = false
    for s in path:gmatch("[^/\\]+") do
      if s == ".build" then
        in_build = true
        break
      end
    end
    if not in_build then
      out[#out + 1] = path
    end
  end
  return out
end
