#pragma once
// A logger that keeps what was logged, for tests that check log lines.
#include <mutex>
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

// Keeps the texts of each level apart; safe to log into from several
// tasks, read the lists once they are done.
struct LevelRecorder : logiface::Logger {
  std::vector<std::string> debug, info, warnings, errors;
  void Debug(const FmtArgs& v, const logiface::Caller&) override;
  void Error(const FmtArgs& v, const logiface::Caller&) override;
  void Info(const FmtArgs& v, const logiface::Caller&) override;
  void Warn(const FmtArgs& v, const logiface::Caller&) override;

 private:
  void add(std::vector<std::string>& to, const FmtArgs& v);
  std::mutex mu_;
};

}  // namespace kestrix::testutil
