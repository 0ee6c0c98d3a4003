#pragma once
// The packages of the generated lock file that bench/lockfiles.sh writes
// (50,000 of them), which the lock benchmarks make again where they need
// them. Header only, so that benchmarks can use it without the test library.
#include <cstddef>
#include <string>

namespace kestrix::testutil {

struct BenchLockPackage {
  std::string scope;  // "@scopeN" for every third package, else empty
  std::string name;   // without the scope
  std::string version;
  bool dev = false;

  std::string FullName() const { return scope.empty() ? name : scope + "/" + name; }
};

// The i-th package of the bench's lock file.
inline BenchLockPackage BenchLockPackageAt(std::size_t i) {
  return {i % 3 == 0 ? "@scope" + std::to_string(i % 100) : std::string(), "pkg" + std::to_string(i),
          "1." + std::to_string(i % 50) + "." + std::to_string(i % 7), i % 5 == 0};
}

}  // namespace kestrix::testutil
