-- windows-app-teams collection plug-in: the packaged app MSTeams in the registry's package repository.

function get_collector_name()
  return "windows-app-teams"
end

function subscribe_to_event()
  return "FoundWindowsApps:Teams"
end

NAME, PURL_NAME, PACKAGE = "Teams", "teams", "MSTeams"
local repository = "SOFTWARE\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\PackageRepository\\Packages"
-- Microsoft's publisher id: keeps packages of other publishers with the same name out.
local microsoft_publisher = "8wekyb3d8bbwe"

-- <name>_<version>_<architecture>__<publisher id>; the architecture and the
-- publisher id may hold underscores themselves.
-- Registry text that is not a dotted number is never reported as a version.
-- Checked as a first character and a set: "^%d+[%.%d]*$" would give every
-- split of a long run of digits a try before it fails.
function is_dotted_number(v)
  return type(v) == "string" and v:find("^%d") ~= nil and v:find("[^%.%d]") == nil and v:sub(-1) ~= "."
end

function parse_subkey(subkey)
  local cut = subkey:find("__", 1, true)
  if not cut then
    return nil
  end
  local head, publisher = subkey:sub(1, cut - 1), subkey:sub(cut + 2)
  if publisher == "" then
    return nil
  end
  local name, version, arch = head:match("^([^_]*)_([^_]*)_(.*)$")
  if not name or arch == "" then
    return nil
  end
  return { name = name, version = version, arch = arch, publisher = publisher }
end

function collect(_)
  local key, err = kestrix.registry_open_key(repository)
  if key == nil then
    kestrix.log_warn("cannot read installed packaged apps: " .. tostring(err) .. ". SBOM components will not include "
      .. (NAME == "Teams" and "Microsoft Teams" or NAME))
    return
  end
  local subkeys = kestrix.registry_get_subkeys(key)
  kestrix.registry_close(key)
  if subkeys == nil then
    return
  end
  table.sort(subkeys)
  for _, subkey in ipairs(subkeys) do
    local p = parse_subkey(subkey)
    if p and p.name == PACKAGE and p.publisher == microsoft_publisher then
      if not is_dotted_number(p.version) then
        kestrix.log_debug("unparsable version in packaged app " .. subkey)
        return
      end
      kestrix.push_package({
        name = NAME,
        version = p.version,
        namespace = "microsoft",
        purl_name = PURL_NAME,
        purl_type = "generic",
        component_type = kestrix.component_types.APPLICATION,
        provenance = kestrix.provenance.REGISTRY,
        properties = { [kestrix.properties.WINDOWS_REGISTRY_KEY] = repository .. "\\" .. subkey },
      })
      return
    end
  end
end
