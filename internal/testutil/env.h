#pragma once
// Changing the process environment for the length of a scope.
#include <optional>
#include <string>

namespace kestrix::testutil {

// Sets name to value (unsets it when value is null) and puts the old state
// back on destruction.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kestrix::testutil
