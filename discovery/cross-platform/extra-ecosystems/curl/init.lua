-- curl discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans for Curl installations occurring outside of a package manager"
end

function discover()
  local events = {}
  local tools = kestrix.find_files_by_name({ "curl", "curl.exe" }) or {}
  if #tools > 0 then
    events["EventNameFoundCurl"] = tools
  end
  local headers = kestrix.find_files_by_name({ "curlver.h" }) or {}
  if #headers > 0 then
    events["EventNameFoundLibcurl"] = headers
  end
  return events
end

function get_localhost_scan_paths()
  if kestrix.get_platform() ~= kestrix.platform.WINDOWS then
    return { "/usr/local/bin/curl", "/usr/local/include/curl/" }
  end
  local paths = {}
  for _, parent in ipairs(program_files("")) do
    for _, e in ipairs(kestrix.read_dir(parent) or {}) do
      if e.is_dir and kestrix.regex_find(e.name, "^curl-\\d+\\.\\d+\\.\\d+$") then
        paths[#paths + 1] = parent .. e.name .. "/bin/curl.exe"
        paths[#paths + 1] = parent .. e.name .. "/include/curl/curlver.h"
      end
    end
  end
  return paths
end
