-- agent-skills discovery plug-in.

local skill_folders = { ".agents", ".claude", ".openclaw", ".fast-agent", ".cursor" }

function discover()
  return kestrix.find_files_by_name({ "SKILL.md" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  local home
  if p == kestrix.platform.WINDOWS then
    home = "C:\\Users\\*"
  elseif p == kestrix.platform.DARWIN then
    home = "/Users/*"
  elseif p == kestrix.platform.LINUX then
    home = "/home/*"
  else
    return {}
  end
  local patterns = {}
  for _, f in ipairs(skill_folders) do
    patterns[#patterns + 1] = home .. "/" .. f .. "/skills/*"
  end
  return kestrix.resolve_glob_paths(patterns) or {}
end
