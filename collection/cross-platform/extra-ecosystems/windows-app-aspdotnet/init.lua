-- windows-app-aspdotnet collection plug-in: one component per version, listing every directory it was found in.

NAME, PURL_NAME = "ASP.NET", "aspdotnet"

function get_collector_name()
  return "windows-app-aspdotnet"
end

function subscribe_to_event()
  return "FoundWindowsApps:ASP.NET"
end

-- Shared runtimes live in <root>/shared/Microsoft.AspNetCore.App/<version>/; the folder above tells the two runtimes apart.
function version_of(path)
  local p = path:gsub("\\", "/")
  local runtime, version = p:match("([^/]+)/([^/]+)/[^/]+$")
  if runtime == "Microsoft.AspNetCore.App" then
    return version
  end
  return nil
end

local pending, order = {}, {}

local function directory_of(path)
  return path:match("^(.*)[/\\][^/\\]*$") or path
end

function collect(file_path)
  local version = version_of(file_path)
  if version == nil or version == "" then
    return
  end
  if not pending[version] then
    pending[version] = {}
    order[#order + 1] = version
  end
  table.insert(pending[version], directory_of(file_path))
end

function finalize()
  local found, versions = pending, order
  pending, order = {}, {}
  for _, version in ipairs(versions) do
    kestrix.push_package({
      name = NAME,
      version = version,
      namespace = "microsoft",
      purl_name = PURL_NAME,
      purl_type = "generic",
      component_type = kestrix.component_types.APPLICATION,
      source_paths = found[version],
    })
  end
end
