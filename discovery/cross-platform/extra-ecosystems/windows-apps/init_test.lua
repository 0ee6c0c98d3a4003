-- windows-apps discovery: Microsoft applications by file name

-- The selected paths below _testdata, sorted and joined with commas.
local function selected(dir)
  testing.scan_directory(dir)
  local names = {}
  for _, p in ipairs(discover()) do
    names[#names + 1] = p:match("_testdata/(.*)$") or p
  end
  table.sort(names)
  return table.concat(names, ",")
end

function test_routes_files_of_a_windows_tree_on_any_platform()
  testing.scan_directory("_testdata")
  local events = discover()
  local ps = events["FoundWindowsApps:PowerShell"] or {}
  testing.assert_length(ps, 1)
  testing.assert_matches(ps[1] or "", "mnt/win/Program Files/PowerShell/7/pwsh.exe$")
  local net = events["FoundWindowsApps:.NET"] or {}
  testing.assert_length(net, 1)
  testing.assert_matches(net[1] or "", "Microsoft.NETCore.App.deps.json$")
  local count = 0
  for _ in pairs(events) do count = count + 1 end
  testing.assert_equals(2, count)
end

function test_no_fileless_events_or_local_paths_off_windows()
  testing.assert_length(get_fileless_events(), 0)
  testing.assert_length(get_localhost_scan_paths(), 0)
end

function test_app_for_file()
  testing.assert_equals("Office", (app_for_file("C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE") or {}).name)
  testing.assert_nil(app_for_file("/etc/passwd"))
end
