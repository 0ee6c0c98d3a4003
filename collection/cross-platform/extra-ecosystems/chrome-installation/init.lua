-- chrome-installation collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

local skip_download_vars = { "PUPPETEER_SKIP_CHROMIUM_DOWNLOAD", "PUPPETEER_CHROME_SKIP_DOWNLOAD", "PUPPETEER_SKIP_DOWNLOAD" }

local function push(name, version, qualifiers)
  qualifiers.distro = kestrix.get_platform()
  kestrix.push_package({
    name = name,
    version = version,
    namespace = "google",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = qualifiers,
  })
end

-- MAJOR=, MINOR=, BUILD= and PATCH= lines of Chrome's VERSION file.
function version_file(content)
  local parts = {}
  for line in content:gmatch("[^\r\n]+") do
    local k, v = line:match("^(%u+)=(%d+)$")
    if k then
      parts[k] = v
    end
  end
  if parts.MAJOR and parts.MINOR and parts.BUILD and parts.PATCH then
    return parts.MAJOR .. "." .. parts.MINOR .. "." .. parts.BUILD .. "." .. parts.PATCH
  end
  return nil
end

function skip_chromium_download()
  for _, e in ipairs(kestrix.get_env_vars() or {}) do
    for _, name in ipairs(skip_download_vars) do
      if e.key == name and e.value == "true" then
        return true
      end
    end
  end
  return false
end

function collect(file_path)
  if file_path:find("chrome[/\\]VERSION$") then
    local content = read_whole(file_path)
    local version = content and version_file(content)
    if version then
      push("chrome", version, {})
    end
  elseif file_path:sub(-10) == "chrome.exe" then
    local info = kestrix.get_pe_version_info(file_path)
    if info and info.product_version and info.product_version ~= "" then
      push("chrome", info.product_version, {})
    end
  elseif file_path:find("puppeteer[/\\]package%.json$") then
    local content = read_whole(file_path)
    local manifest = content and kestrix.json_decode(content)
    if type(manifest) == "table" and type(manifest.version) == "string" and manifest.version ~= "" then
      local q = {}
      if skip_chromium_download() then
        q.skip_chromium_download = "true"
      end
      push("puppeteer", manifest.version, q)
    end
  end
end
