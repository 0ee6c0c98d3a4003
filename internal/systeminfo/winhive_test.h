/*
 * Builds the bytes of a small registry hive, which the tests store as a volume's SOFTWARE file.
 */
#pragma once
// Test-only: a SOFTWARE hive holding just the Windows version key.
#include <cstdint>
#include <string>

#include "internal/windows/windowstest/hivedsl.h"
#include "internal/windows/windowstest/hivewriter.h"

namespace kestrix::systeminfo::testing {

// The tree has no SOFTWARE level under ROOT, although kWindowsVersionKey begins with one. UBR is
// fixed at 0, so build "22000" reads back as 10.0.22000.0.
inline std::string VersionHive(const std::string& build, const std::string& product, bool breakChecksum = false) {
  using namespace windows::windowstest;
  HiveSpec spec = Spec(K("ROOT", {}, {K("Microsoft", {}, {K("Windows NT", {}, {K("CurrentVersion", {
      Dword("CurrentMajorVersionNumber", 10),
      Dword("CurrentMinorVersionNumber", 0),
      SZ("CurrentBuild", build),
      Dword("UBR", 0),
      SZ("ProductName", product),
  })})})}));
  spec.breakChecksum = breakChecksum;
  return BuildHive(spec).bytes;
}

}  // namespace kestrix::systeminfo::testing
