-- conda discovery plug-in.

function append(list, items)
  for _, v in ipairs(items) do
    list[#list + 1] = v
  end
  return list
end

function get_scanner_description()
  return "Scans for Conda installations based on contents of conda-meta JSON files"
end

local distributions = { "miniconda3", "anaconda3", "miniforge3" }

function is_conda_meta_record(path)
  local p = path:gsub("\\", "/")
  local dir, name = p:match("([^/]+)/([^/]+)$")
  return dir == "conda-meta" and name:sub(-5) == ".json" and name:sub(1, 2) ~= "._"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_suffix({ ".json" }) or {}) do
    if is_conda_meta_record(path) then
      out[#out + 1] = path
    end
  end
  return out
end

-- The directories directly inside dir (none when it cannot be read).
local function subdirs(dir)
  local out = {}
  for _, e in ipairs(kestrix.read_dir(dir) or {}) do
    if e.is_dir then
      out[#out + 1] = dir .. "/" .. e.name
    end
  end
  return out
end

local function with_distributions(paths, parent)
  for _, d in ipairs(distributions) do
    paths[#paths + 1] = parent .. "/" .. d
  end
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  local paths = {}
  if p == kestrix.platform.WINDOWS then
    local drive = kestrix.get_system_drive()
    with_distributions(paths, drive .. "/ProgramData")
    for _, user in ipairs(subdirs(drive .. "/Users")) do
      with_distributions(paths, user)
      append(paths, subdirs(user .. "/.conda/envs"))
      append(paths, subdirs(user .. "/AppData/Local/conda/conda/envs"))
    end
  elseif p == kestrix.platform.DARWIN then
    append(paths, { "/opt/miniconda3", "/opt/anaconda3", "/opt/homebrew/anaconda3", "/usr/local/anaconda3",
                    "/opt/homebrew/Caskroom/miniconda/base", "/usr/local/Caskroom/miniconda/base",
                    "/opt/homebrew/Caskroom/miniforge/base", "/usr/local/Caskroom/miniforge/base" })
    for _, user in ipairs(subdirs("/Users")) do
      with_distributions(paths, user)
      append(paths, subdirs(user .. "/.conda/envs"))
    end
  else
    paths[#paths + 1] = "/opt/conda"
    with_distributions(paths, "/opt")
    with_distributions(paths, "/root")
    append(paths, subdirs("/root/.conda/envs"))
    for _, user in ipairs(subdirs("/home")) do
      paths[#paths + 1] = user .. "/miniconda"
      with_distributions(paths, user)
      append(paths, subdirs(user .. "/.conda/envs"))
    end
  end
  return paths
end
