-- windows-app-dotnetframework collection plug-in: .NET Framework installations from the NDP registry keys.

function get_collector_name()
  return "windows-app-dotnet-framework"
end

function subscribe_to_event()
  return "FoundWindowsApps:.NET Framework"
end

local targets = {
  { product = "4.0", suffix = "v4\\Full", dir = "v4.0.30319" },
  { product = "3.5", suffix = "v3.5", dir = "v3.5" },
  { product = "3.0", suffix = "v3.0", dir = "v3.0" },
  { product = "2.0", suffix = "v2.0.50727", dir = "v2.0.50727" },
  { product = "1.1", suffix = "v1.1", dir = "v1.1.4322" },
  { product = "1.0", suffix = "v1.0", dir = "v1.0.3705" },
}
local architectures = {
  { registry = "SOFTWARE", runtime = "/Windows/Microsoft.NET/Framework64/" },
  { registry = "SOFTWARE\\Wow6432Node", runtime = "/Windows/Microsoft.NET/Framework/" },
}
local runtime_files = { "mscorlib.dll", "System.dll", "clr.dll", "mscordacwks.dll", "Peverify.dll",
                        "System.servicemodel.dll", "System.web.dll", "System.core.dll", "System.net.http.dll",
                        "WPF/Presentationhost_v0400.dll", "WPF/Presentationnative_v0400.dll",
                        "WPF/Presentationcore.dll" }
-- The minimum Release value of each 4.5-or-later version, highest first.
local bands = {
  { 533320, "4.8.1" }, { 528040, "4.8" }, { 461808, "4.7.2" }, { 461308, "4.7.1" }, { 460798, "4.7" },
  { 394802, "4.6.2" }, { 394254, "4.6.1" }, { 393295, "4.6" }, { 379893, "4.5.2" }, { 378675, "4.5.1" },
  { 378389, "4.5" },
}

-- Registry text that is not a dotted number is never reported as a version.
-- Checked as a first character and a set: "^%d+[%.%d]*$" would give every
-- split of a long run of digits a try before it fails.
function is_dotted_number(v)
  return type(v) == "string" and v:find("^%d") ~= nil and v:find("[^%.%d]") == nil and v:sub(-1) ~= "."
end

function band_of(release)
  if type(release) ~= "number" then
    return nil
  end
  for _, b in ipairs(bands) do
    if release >= b[1] then
      return b[2]
    end
  end
  return nil
end

-- A runtime path as the target sees it.
function target_path(path)
  if kestrix.get_platform() ~= kestrix.platform.WINDOWS then
    return path
  end
  local kind = kestrix.get_artifact_type()
  if kind == "localhost" then
    return kestrix.get_system_drive() .. path
  elseif kind == "container" then
    return "/Files" .. path
  end
  return path
end

local function four_parts(v)
  local a, b, c, d = v:match("^(%d+)%.(%d+)%.(%d+)%.(%d+)$")
  if not a then
    return nil
  end
  return { tonumber(a), tonumber(b), tonumber(c), tonumber(d) }
end

-- The highest four-part version among the children; other shapes are skipped.
function highest_version(children)
  local best, best_parts
  for _, child in ipairs(children) do
    local parts = four_parts(child.version)
    if parts then
      local higher = best_parts == nil
      for i = 1, 4 do
        if higher or parts[i] ~= best_parts[i] then
          higher = higher or parts[i] > best_parts[i]
          break
        end
      end
      if higher then
        best, best_parts = child.version, parts
      end
    end
  end
  return best
end

local function children_of(arch, target)
  local children = {}
  for _, file in ipairs(runtime_files) do
    local path = target_path(arch.runtime .. target.dir .. "/" .. file)
    local version = kestrix.parse_file_version(path)
    if version and version ~= "" then
      children[#children + 1] = {
        name = file:match("[^/]*$"),
        version = version,
        purl_type = kestrix.purl_types.NONE,
        component_type = kestrix.component_types.FILE,
        source_paths = { path },
      }
    end
  end
  return children
end

local function installation(arch, target)
  local key_path = arch.registry .. "\\Microsoft\\NET Framework Setup\\NDP\\" .. target.suffix
  local key = kestrix.registry_open_key(key_path)
  if key == nil then
    return
  end
  if kestrix.registry_get_integer(key, "Install") ~= 1 then
    kestrix.registry_close(key)
    return
  end
  local release = target.product == "4.0" and kestrix.registry_get_integer(key, "Release") or nil
  local string_version = kestrix.registry_get_string(key, "Version")
  kestrix.registry_close(key)
  if target.product == "4.0" and release ~= nil and not band_of(release) then
    kestrix.log_debug("no .NET Framework version for Release " .. tostring(release) .. " at " .. key_path)
  end
  local children = children_of(arch, target)
  local product, version = target.product, nil
  local band = band_of(release)
  local highest = band and highest_version(children)
  if highest then
    product, version = band, highest
  elseif is_dotted_number(string_version) then
    version = string_version
  elseif string_version and string_version ~= "" then
    kestrix.log_debug("unparsable .NET Framework Version " .. string_version .. " at " .. key_path)
    return
  else
    return
  end
  kestrix.push_package({
    name = ".NET Framework v" .. product,
    version = version,
    namespace = "microsoft",
    purl_name = "dotnet-framework-v" .. product,
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    provenance = kestrix.provenance.REGISTRY,
    properties = { [kestrix.properties.WINDOWS_REGISTRY_KEY] = key_path },
    children = children,
  })
end

function collect(_)
  for _, target in ipairs(targets) do
    for _, arch in ipairs(architectures) do
      installation(arch, target)
    end
  end
end
