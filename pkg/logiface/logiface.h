#pragma once
// The logger interface every component logs through.
#include <string_view>

#include "internal/common/format.h"

namespace kestrix::logiface {

// Where a log call was made.
struct Caller {
  std::string_view file;
  int line = 0;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(const FmtArgs& values, const Caller& caller) = 0;
  virtual void Error(const FmtArgs& values, const Caller& caller) = 0;
  virtual void Info(const FmtArgs& values, const Caller& caller) = 0;
  virtual void Warn(const FmtArgs& values, const Caller& caller) = 0;
};

}  // namespace kestrix::logiface
