-- chrome-installation discovery plug-in.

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
  return "Scans for Chrome installations in default paths"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name({ "VERSION" }) or {}) do
    if path:find("chrome[/\\]VERSION$") then
      out[#out + 1] = path
    end
  end
  append(out, kestrix.find_files_by_name({ "chrome.exe" }) or {})
  return append(out, kestrix.find_files_by_suffix({ "node_modules/puppeteer/package.json",
                                                    "node_modules\\puppeteer\\package.json" }) or {})
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return program_files("Google/Chrome/Application/")
  end
  return {}
end
