#pragma once
// Fuzz builds only (clang 14 lacks std::source_location with libstdc++ 12):
// force-included with -include when configuring the fuzz build directory.
#include <version>
#if !defined(__cpp_lib_source_location)
namespace std {
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) noexcept {
    source_location l;
    l.file_ = file;
    l.line_ = line;
    return l;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr unsigned line() const noexcept { return static_cast<unsigned>(line_); }
  constexpr unsigned column() const noexcept { return 0; }
  constexpr const char* function_name() const noexcept { return ""; }
  const char* file_ = "";
  int line_ = 0;
};
}  // namespace std
#endif
