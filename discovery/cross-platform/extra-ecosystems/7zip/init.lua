-- 7zip discovery plug-in.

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
  return "Scans for 7-Zip installations"
end

local names = { "7z.exe", "7za.exe", "7zz.exe", "7zr.exe" }

function discover()
  return kestrix.find_files_by_name(names)
end

function get_localhost_scan_paths()
  local paths = {}
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    for _, n in ipairs(names) do
      append(paths, program_files("7-Zip/" .. n))
    end
  end
  return paths
end
