#pragma once
// Fuzz targets log nothing: a logger that drops every line, set once.
#include <memory>

#include "internal/logger/logger.h"

namespace kestrix::fuzzing {

struct quietLogger : logiface::Logger {
  void Debug(const FmtArgs&, const logiface::Caller&) override {}
  void Error(const FmtArgs&, const logiface::Caller&) override {}
  void Info(const FmtArgs&, const logiface::Caller&) override {}
  void Warn(const FmtArgs&, const logiface::Caller&) override {}
};

inline void Quiet() {
  static const bool once = [] {
    logger::SetLogger(std::make_shared<quietLogger>());
    return true;
  }();
  (void)once;
}

}  // namespace kestrix::fuzzing
