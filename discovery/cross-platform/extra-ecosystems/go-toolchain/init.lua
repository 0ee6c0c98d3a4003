-- go-toolchain discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans Go toolchain version from /go/VERSION"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name_icase({ "version" }) or {}) do
    local p = path:gsub("\\", "/"):lower()
    -- Debian keeps the toolchain in a folder named with its version (/usr/lib/go-1.19).
    if p:sub(-11) == "/go/version" or p:match("/go%-[%d.]+/version$") then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return program_files("Go/VERSION")
  end
  return { "/usr/local/go/VERSION" }
end
