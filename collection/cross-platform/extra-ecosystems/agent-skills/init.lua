-- agent-skills collection plug-in: one file component per SKILL.md.

function skill_of(path)
  local p = path:gsub("\\", "/")
  local framework, nested, skill = p:match("%.?([^/]+)/skills/(.+)/([^/]+)/SKILL%.md$")
  if not framework then
    framework, skill = p:match("%.?([^/]+)/skills/([^/]+)/SKILL%.md$")
    nested = ""
  end
  if not framework then
    return nil
  end
  if framework == "agents" then
    framework = "cross-client"
  end
  return framework, nested, skill
end

function collect(file_path)
  local digest, err = kestrix.hash_file(file_path, kestrix.hash_algorithms.SHA256)
  if digest == nil or digest == "" then
    kestrix.log_debug("failed to hash " .. file_path .. ": " .. tostring(err))
    return
  end
  local framework, nested, skill = skill_of(file_path)
  if not framework then
    return
  end
  kestrix.push_package({
    name = skill,
    namespace = "agentskills/" .. framework .. "/" .. nested .. "/",
    purl_type = "generic",
    component_type = kestrix.component_types.FILE,
    hashes = { [kestrix.hash_algorithms.SHA256] = digest },
  })
end
