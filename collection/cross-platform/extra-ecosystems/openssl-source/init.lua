-- openssl-source collection plug-in.

-- The version parts of opensslv.h; the first definition of each counts.
function parse_opensslv(content)
  local h = {}
  local function keep(k, v)
    if v and h[k] == nil then
      h[k] = v
    end
  end
  for line in content:gmatch("[^\r\n]+") do
    local body = line:match("^%s*#%s*define%s+(.*)$")
    if body then
      keep("major", body:match("^OPENSSL_VERSION_MAJOR%s+(%d+)"))
      keep("minor", body:match("^OPENSSL_VERSION_MINOR%s+(%d+)"))
      keep("patch", body:match("^OPENSSL_VERSION_PATCH%s+(%d+)"))
      keep("full", body:match('^OPENSSL_FULL_VERSION_STR%s+"([^"]*)"'))
      keep("number", body:match("^OPENSSL_VERSION_NUMBER%s+0[xX](%x+)[lL]?"))
      keep("text", body:match('^OPENSSL_VERSION_TEXT%s+"([^"]*)"'))
    end
  end
  -- 1.x headers: 0xMNNFFPPS, only the legacy number and text.
  if h.major == nil and h.minor == nil and h.patch == nil and h.number then
    local n = tonumber(h.number, 16)
    h.major = tostring(math.floor(n / 2 ^ 28) % 16)
    h.minor = tostring(math.floor(n / 2 ^ 20) % 256)
    h.patch = tostring(math.floor(n / 2 ^ 12) % 256)
    h.full = h.text
  end
  return h
end

function collect(file_path)
  local content, err = kestrix.read_file(file_path)
  if content == nil then
    kestrix.log_warn("failed to read " .. file_path .. ": " .. tostring(err))
    return
  end
  local h = parse_opensslv(content)
  if not (h.major and h.minor and h.patch) then
    kestrix.log_warn("failed to generate version for " .. file_path)
    return
  end
  local version = h.major .. "." .. h.minor .. "." .. h.patch
  local properties = {}
  if h.full and h.full ~= "" and h.full ~= version then
    properties[kestrix.properties.OPENSSL_FULL_VERSION] = h.full
  end
  kestrix.push_package({
    name = "openssl",
    version = version,
    namespace = "openssl",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    properties = properties,
  })
end
