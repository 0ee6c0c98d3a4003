/*
 * Turns log calls into records in a list guarded by one mutex, and lets tests query copies of it.
 * The four level methods all go through add, while Has builds on Lines. ScopedLogCapture swaps a
 * capture in as the current logger and swaps the former one back at the end.
 */
#include "internal/testutil/logcapture.h"

#include <algorithm>

#include "internal/logger/logger.h"

namespace kestrix::testutil {

void LogCapture::add(const char* level, const FmtArgs& v, const logiface::Caller& c) {
  // Formatted before the lock is taken, so that logging threads hold it just for the append.
  LogRecord r{level, SprintArgs(v), std::string(c.file), c.line};
  std::lock_guard<std::mutex> lock(mu_);
  records_.push_back(std::move(r));
}

void LogCapture::Debug(const FmtArgs& v, const logiface::Caller& c) { add("DEBUG", v, c); }
void LogCapture::Error(const FmtArgs& v, const logiface::Caller& c) { add("ERROR", v, c); }
void LogCapture::Info(const FmtArgs& v, const logiface::Caller& c) { add("INFO", v, c); }
void LogCapture::Warn(const FmtArgs& v, const logiface::Caller& c) { add("WARN", v, c); }

std::vector<LogRecord> LogCapture::Records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

std::vector<std::string> LogCapture::Messages(std::string_view level) const {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& r : records_) {
    if (r.Level == level) out.push_back(r.Message);
  }
  return out;
}

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mu_);
  out.reserve(records_.size());
  // The level's first letter is enough to tell the four apart: "WARN" with text "slow" gives
  // "W:slow".
  for (const auto& r : records_) out.push_back(r.Level.substr(0, 1) + ":" + r.Message);
  return out;
}

bool LogCapture::Has(std::string_view line) const {
  // Takes no lock itself: Lines() locks mu_, and a std::mutex must not be locked twice by one
  // thread.
  auto lines = Lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::size_t LogCapture::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_.size();
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  records_.clear();
}

// The former logger is read in the initializer list, before SetLogger replaces it. Nested captures
// must end in reverse order, or an inner one puts back a logger whose scope is over.
ScopedLogCapture::ScopedLogCapture() : log_(std::make_shared<LogCapture>()), previous_(logger::Current()) {
  logger::SetLogger(log_);
}

ScopedLogCapture::~ScopedLogCapture() { logger::SetLogger(previous_); }

}  // namespace kestrix::testutil
