#pragma once
// The process environment as the user gave it.
//
// Without TZ, glibc looks at /etc/localtime again on every local-time
// conversion, under a process-wide lock; libarchive converts the time of
// every zip entry, so a tree of jars spent seconds there. The program names
// the same zone file once instead, and hides that from what it reports or
// hands to child processes.
#include <string>
#include <vector>

namespace kestrix {

// Sets TZ to ":/etc/localtime" when it is unset. Call before any thread starts.
void PinTimeZone();

// The environment's "NAME=value" lines, without a TZ that PinTimeZone added.
std::vector<std::string> UserEnvironment();

// UserEnvironment as an exec-style block for posix_spawn.
class UserEnvironmentBlock {
 public:
  UserEnvironmentBlock();
  char** get() { return ptrs_.data(); }

 private:
  std::vector<std::string> lines_;
  std::vector<char*> ptrs_;
};

}  // namespace kestrix
