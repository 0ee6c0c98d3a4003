-- microsoft-sql-server collection plug-in: the SQL Server instances the registry lists.

local base = "SOFTWARE\\Microsoft\\Microsoft SQL Server"
local prefix = "pelnor:quillan:sbom_generator:mssql_server:"

-- Registry text that is not a dotted number is never reported as a version.
-- Checked as a first character and a set: "^%d+[%.%d]*$" would give every
-- split of a long run of digits a try before it fails.
function is_dotted_number(v)
  return type(v) == "string" and v:find("^%d") ~= nil and v:find("[^%.%d]") == nil and v:sub(-1) ~= "."
end

local function instance(names_key, name)
  local instance_path = kestrix.registry_get_string(names_key, name)
  if instance_path == nil or instance_path == "" then
    return
  end
  local setup_path = base .. "\\" .. instance_path .. "\\Setup"
  local setup = kestrix.registry_open_key(setup_path)
  if setup == nil then
    return
  end
  local version = kestrix.registry_get_string(setup, "Version")
  local patch = kestrix.registry_get_string(setup, "PatchLevel")
  local edition = kestrix.registry_get_string(setup, "Edition")
  local sp = kestrix.registry_get_integer(setup, "SP")
  kestrix.registry_close(setup)
  if patch == nil or patch == "" then
    return
  end
  if not is_dotted_number(patch) then
    kestrix.log_debug("unparsable SQL Server PatchLevel " .. patch .. " at " .. setup_path)
    return
  end
  local props = {
    [prefix .. "instance"] = name,
    [prefix .. "patch_level"] = patch,
    ["pelnor:quillan:sbom_generator:windows:registry_key"] = setup_path,
  }
  if version and version ~= "" then
    props[prefix .. "base_version"] = version
  end
  if sp and sp > 0 then
    props[prefix .. "service_pack"] = string.format("%d", sp)
  end
  if edition and edition ~= "" then
    props[prefix .. "edition"] = edition
  end
  kestrix.push_package({
    name = "Microsoft SQL Server",
    version = patch,
    namespace = "microsoft",
    purl_name = "sqlserver",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    -- Read from the registry: the discovery's pseudo path is no source path.
    provenance = kestrix.provenance.REGISTRY,
    properties = props,
  })
end

-- The discovery plug-in's path only makes this run; the registry says what is installed.
function collect(_)
  local key = kestrix.registry_open_key(base)
  if key == nil then
    return
  end
  local instances = kestrix.registry_get_strings(key, "InstalledInstances")
  kestrix.registry_close(key)
  if instances == nil or #instances == 0 then
    return
  end
  local names = kestrix.registry_open_key(base .. "\\Instance Names\\SQL")
  if names == nil then
    return
  end
  for _, name in ipairs(instances) do
    instance(names, name)
  end
  kestrix.registry_close(names)
end
