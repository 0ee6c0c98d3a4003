-- javascript-noderuntime discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans for Node.js runtime installations"
end

function is_node_runtime(path)
  local p = path:gsub("\\", "/")
  return p:sub(-8) == "bin/node" or p:sub(-15) == "nodejs/node.exe"
      or p:find("node%-versions/.+/installation/node%.exe$") ~= nil
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name({ "node", "node.exe" }) or {}) do
    if is_node_runtime(path) then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return program_files("nodejs/node.exe")
  elseif p == kestrix.platform.DARWIN then
    return {}
  end
  return { "/usr/bin/node", "/usr/local/bin/node" }
end
