-- apache-httpd discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function append(list, items)
  for _, v in ipairs(items) do
    list[#list + 1] = v
  end
  return list
end

function get_scanner_description()
  return "Scans Apache HTTP Server based on contents of ap_release.h"
end

function discover()
  return kestrix.find_files_by_suffix({ "ap_release.h" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return append({ kestrix.get_system_drive() .. "/Apache24/include/ap_release.h" },
                  program_files("Apache24/include/ap_release.h"))
  end
  return { "/usr/local/apache2/include/ap_release.h" }
end
