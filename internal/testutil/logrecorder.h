#pragma once
// A logger that keeps what was logged, for tests that check log lines.
#include <string>
#include <vector>

#include "pkg/logiface/logiface.h"

namespace kestrix::testutil {

// Keeps every line as "<level>:<text>", level D, I, W or E.
struct Recorder : logiface::Logger {
  std::vector<std::string> lines;
  void Debug(const FmtArgs& v, const logiface::Caller&) override;
  void Error(const FmtArgs& v, const logiface::Caller&) override;
  void Info(const FmtArgs& v, const logiface::Caller&) override;
  void Warn(const FmtArgs& v, const logiface::Caller&) override;
};

}  // namespace kestrix::testutil
