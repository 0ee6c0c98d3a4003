-- windows-app-office collection plug-in: the Click-to-Run suite and its applications.

function get_collector_name()
  return "windows-app-office"
end

function subscribe_to_event()
  return "FoundWindowsApps:Office"
end

local config_key = "SOFTWARE\\Microsoft\\Office\\ClickToRun\\Configuration"
local applications = { ["excel.exe"] = "Excel", ["winword.exe"] = "Word", ["powerpnt.exe"] = "PowerPoint",
                       ["outlook.exe"] = "Outlook" }

-- One delivery: whether the suite was looked up, and its version.
local reported, suite_version = false, nil

-- Registry text that is not a dotted number is never reported as a version.
-- Checked as a first character and a set: "^%d+[%.%d]*$" would give every
-- split of a long run of digits a try before it fails.
function is_dotted_number(v)
  return type(v) == "string" and v:find("^%d") ~= nil and v:find("[^%.%d]") == nil and v:sub(-1) ~= "."
end

local function push(name, version, extra)
  local p = {
    name = name,
    version = version,
    namespace = "microsoft",
    purl_name = name:lower(),
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
  }
  for k, v in pairs(extra) do
    p[k] = v
  end
  kestrix.push_package(p)
end

local function report_suite()
  local key = kestrix.registry_open_key(config_key)
  if key == nil then
    return
  end
  local ids = kestrix.registry_get_string(key, "ProductReleaseIds") or ""
  local version = kestrix.registry_get_string(key, "VersionToReport")
  kestrix.registry_close(key)
  if version == nil or version == "" then
    return
  end
  if not is_dotted_number(version) then
    kestrix.log_debug("unparsable Office VersionToReport " .. version .. " at " .. config_key)
    return
  end
  suite_version = version
  push("Office", version, {
    qualifiers = { product_ids = ids },
    provenance = kestrix.provenance.REGISTRY,
    properties = { [kestrix.properties.WINDOWS_REGISTRY_KEY] = config_key },
  })
end

function collect(file_path)
  if not reported then
    reported = true
    report_suite()
  end
  local app = applications[(file_path:match("[^/\\]*$") or ""):lower()]
  if not app then
    return
  end
  local own = kestrix.parse_product_version(file_path)
  if own == nil or own == "" then
    kestrix.log_warn("cannot read a version from " .. file_path .. ". SBOM components will not include Microsoft " .. app)
    return
  end
  -- Click-to-Run updates the suite as a unit; single files can lag behind it.
  push(app, suite_version or own, { source_paths = { file_path:match("^(.*)[/\\][^/\\]*$") or file_path } })
end

function finalize()
  reported, suite_version = false, nil
end
