-- windows-apps discovery plug-in.

function get_scanner_description()
  return "Scans for Microsoft first-party applications including Office suite, development tools, and server products on Windows"
end

function get_scanner_groups()
  return { kestrix.groups.PACKAGE_COLLECTOR, kestrix.groups.EXTRA_ECOSYSTEMS }
end

local office_paths = {}
for _, pf in ipairs({ "/Program Files/", "/Program Files (x86)/" }) do
  for _, dir in ipairs({ "Microsoft Office/root/Office16/", "Microsoft Office/Office16/" }) do
    for _, exe in ipairs({ "EXCEL.EXE", "WINWORD.EXE", "POWERPNT.EXE", "OUTLOOK.EXE" }) do
      office_paths[#office_paths + 1] = pf .. dir .. exe
    end
  end
end

-- In this order; scan paths are globs relative to the system drive.
applications = {
  { name = "Teams", registry = true, files = {}, paths = {} },
  { name = "Outlook for Windows", registry = true, files = {}, paths = {} },
  { name = "Office", registry = true, files = { "excel.exe", "winword.exe", "powerpnt.exe", "outlook.exe" },
    paths = office_paths },
  { name = "PowerShell", files = { "pwsh.exe" },
    paths = { "/Program Files (x86)/PowerShell/*/pwsh.exe", "/Program Files/PowerShell/*/pwsh.exe" } },
  { name = "NuGet", files = { "nuget.exe" },
    paths = { "/Program Files (x86)/NuGet/nuget.exe",
              "/Users/*/AppData/Local/Microsoft/WinGet/Packages/Microsoft.NuGet_Microsoft.Winget.Source_8wekyb3d8bbwe/nuget.exe" } },
  { name = "Visual Studio Code", files = { "code.exe" },
    paths = { "/Users/*/AppData/Local/Programs/Microsoft VS Code/Code.exe", "/Program Files/Microsoft VS Code/Code.exe" } },
  { name = "Edge", files = { "msedge.exe" }, paths = { "/Program Files (x86)/Microsoft/Edge/Application/msedge.exe" } },
  { name = "Visual Studio", files = { "state.json" },
    paths = { "/ProgramData/Microsoft/VisualStudio/Packages/_Instances/*/state.json" } },
  { name = ".NET", files = { "microsoft.netcore.app.deps.json" },
    paths = { "/Program Files/dotnet/shared/Microsoft.NETCore.App/*/Microsoft.NETCore.App.deps.json" } },
  { name = ".NET Framework", registry = true, files = {}, paths = {} },
  { name = "ASP.NET", files = { "microsoft.aspnetcore.app.deps.json" },
    paths = { "/Program Files/dotnet/shared/Microsoft.AspNetCore.App/*/Microsoft.AspNetCore.App.deps.json" } },
  { name = "SharePoint", files = { "microsoft.sharepoint.dll" },
    paths = { "/Program Files/Common Files/microsoft shared/Web Server Extensions/1[0-9]/ISAPI/Microsoft.SharePoint.dll" } },
  { name = "Exchange Server", files = { "exsetup.exe" },
    paths = { "/Program Files/Microsoft/Exchange Server/V1[0-9]/bin/Exsetup.exe" } },
  { name = "Defender", files = { "msmpeng.exe" }, paths = { "/Program Files/Windows Defender/MsMpEng.exe" } },
}

function event_name(app)
  return "FoundWindowsApps:" .. app.name
end

local index, target_names

-- Lower-cased target file name -> application, built once.
local function build_index()
  if index then
    return
  end
  index, target_names = {}, {}
  for _, app in ipairs(applications) do
    for _, f in ipairs(app.files) do
      if not index[f] then
        index[f] = app
        target_names[#target_names + 1] = f
      end
    end
  end
end

function app_for_file(path)
  build_index()
  local p = path:gsub("\\", "/"):gsub("/+$", "")
  return index[(p:match("[^/]*$")):lower()]
end

function discover()
  build_index()
  local events = {}
  for _, path in ipairs(kestrix.find_files_by_name_icase(target_names) or {}) do
    local app = app_for_file(path)
    if app then
      local ev = event_name(app)
      events[ev] = events[ev] or {}
      table.insert(events[ev], path)
    end
  end
  return events
end

function get_fileless_events()
  if kestrix.get_platform() ~= kestrix.platform.WINDOWS then
    return {}
  end
  local out = {}
  for _, app in ipairs(applications) do
    if app.registry then
      out[#out + 1] = event_name(app)
    end
  end
  return out
end

function get_localhost_scan_paths()
  if kestrix.get_platform() ~= kestrix.platform.WINDOWS then
    return {}
  end
  local drive = kestrix.get_system_drive()
  local patterns = {}
  for _, app in ipairs(applications) do
    for _, p in ipairs(app.paths) do
      patterns[#patterns + 1] = drive .. p
    end
  end
  return kestrix.resolve_glob_paths(patterns) or {}
end
