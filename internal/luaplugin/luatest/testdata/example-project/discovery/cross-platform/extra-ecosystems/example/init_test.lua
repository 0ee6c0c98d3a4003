-- example plugin tests

function test_example_lock()
  local result = testing.scan_directory("_testdata")
  testing.assert_length(result.findings, 3)
  testing.assert_equals("my-package-alpha", result.findings[1].name)
  testing.assert_equals("1.0.0", result.findings[1].version)
  testing.assert_equals("my-package-beta", result.findings[2].name)
  testing.assert_equals("2.3.1", result.findings[2].version)
  testing.assert_equals("my-package-gamma", result.findings[3].name)
  testing.assert_equals("0.9.5", result.findings[3].version)
end

function test_empty_directory()
  local result = testing.scan_directory("_testdata/empty")
  testing.assert_length(result.findings, 0)
end
