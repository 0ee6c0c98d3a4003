/*
 * Two loggers that turn each call's values into text and drop the caller's position. Recorder
 * appends to one list with a level prefix, which keeps the order across levels; LevelRecorder
 * sends each level to its own list through add.
 */
#include "internal/testutil/logrecorder.h"

namespace kestrix::testutil {

// Recorder appends without a lock, so calls to it must not overlap.
void Recorder::Debug(const FmtArgs& v, const logiface::Caller&) { lines.push_back("D:" + SprintArgs(v)); }
void Recorder::Error(const FmtArgs& v, const logiface::Caller&) { lines.push_back("E:" + SprintArgs(v)); }
void Recorder::Info(const FmtArgs& v, const logiface::Caller&) { lines.push_back("I:" + SprintArgs(v)); }
void Recorder::Warn(const FmtArgs& v, const logiface::Caller&) { lines.push_back("W:" + SprintArgs(v)); }

// One mutex serves all four lists. The text is made before locking to keep the locked part short.
void LevelRecorder::add(std::vector<std::string>& to, const FmtArgs& v) {
  std::string text = SprintArgs(v);
  std::lock_guard<std::mutex> lock(mu_);
  to.push_back(std::move(text));
}

void LevelRecorder::Debug(const FmtArgs& v, const logiface::Caller&) { add(debug, v); }
void LevelRecorder::Error(const FmtArgs& v, const logiface::Caller&) { add(errors, v); }
void LevelRecorder::Info(const FmtArgs& v, const logiface::Caller&) { add(info, v); }
void LevelRecorder::Warn(const FmtArgs& v, const logiface::Caller&) { add(warnings, v); }

}  // namespace kestrix::testutil
