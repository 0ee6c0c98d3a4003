-- php-interpreter discovery plug-in.

function get_scanner_description()
  return "Scans for PHP installations"
end

local names = { "php" }
for minor = 1, 9 do
  names[#names + 1] = "php8." .. minor
end

function discover()
  local wanted = { "php.exe" }
  for _, n in ipairs(names) do
    wanted[#wanted + 1] = n
  end
  return kestrix.find_files_by_name(wanted)
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    local drive = kestrix.get_system_drive()
    local paths = {}
    for _, n in ipairs(names) do
      paths[#paths + 1] = drive .. "/" .. n .. "/php.exe"
    end
    return paths
  elseif p == kestrix.platform.DARWIN then
    return { "/usr/bin/php", "/usr/local/bin/php", "/opt/homebrew/bin/php" }
  end
  local paths = {}
  for _, n in ipairs(names) do
    for _, dir in ipairs({ "/usr/local/bin", "/usr/bin", "/usr/sbin" }) do
      paths[#paths + 1] = dir .. "/" .. n
    end
  end
  return paths
end
