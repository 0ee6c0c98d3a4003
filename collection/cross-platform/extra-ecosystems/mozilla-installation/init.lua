-- mozilla-installation collection plug-in.

-- Blanks (%s) off both ends, in time linear in the text: a "%s+$" search
-- would restart at every blank of a long run.
function trim(s)
  local first = s:find("%S")
  if first == nil then
    return ""
  end
  return (s:match(".*%S", first))
end

local products = require("utils")

-- The [App] section of application.ini as key -> trimmed value.
function parse_app_section(content)
  local app, in_app = {}, false
  for line in content:gmatch("[^\r\n]+") do
    local section = line:match("^%s*%[(.-)%]%s*$")
    if section then
      in_app = section == "App"
    elseif in_app then
      local k, v = line:match("^%s*([%w_]+)%s*=(.*)$")
      if k then
        app[k] = trim(v)
      end
    end
  end
  return app
end

function collect(file_path)
  local st, err = kestrix.file_stat(file_path)
  if st == nil then
    kestrix.log_debug("file_stat failed for " .. file_path .. ": " .. tostring(err))
    return
  end
  if st.is_dir then
    return
  end
  local content, rerr = kestrix.read_file(file_path)
  if content == nil then
    kestrix.log_debug("failed to read " .. file_path .. ": " .. tostring(rerr))
    return
  end
  local app = parse_app_section(content)
  local product
  for _, p in ipairs(products) do
    if p.remoting_name == app.RemotingName then
      product = p
      break
    end
  end
  if product == nil then
    kestrix.log_debug("no matching Mozilla product for RemotingName=" .. tostring(app.RemotingName))
    return
  end
  if app.Version == nil or app.Version == "" then
    kestrix.log_debug("no Version field in " .. file_path)
    return
  end
  kestrix.push_package({
    name = product.name or product.remoting_name,
    version = app.Version,
    namespace = product.namespace or "mozilla",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
