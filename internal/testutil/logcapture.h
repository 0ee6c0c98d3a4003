#pragma once
// The one logger the tests record log lines with. Safe to log into from
// several tasks at once; every reader returns a copy taken under the lock.
//   ScopedLogCapture log;               // installed until the end of the scope
//   RunSomething();
//   EXPECT_THAT(log->Warnings(), ElementsAre("..."));
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logiface/logiface.h"

namespace kestrix::testutil {

struct LogRecord {
  std::string Level;    // "DEBUG", "INFO", "WARN" or "ERROR"
  std::string Message;  // the logged values as one text
  std::string File;     // where the call was made
  int Line = 0;
};

class LogCapture : public logiface::Logger {
 public:
  void Debug(const FmtArgs& v, const logiface::Caller& c) override;
  void Error(const FmtArgs& v, const logiface::Caller& c) override;
  void Info(const FmtArgs& v, const logiface::Caller& c) override;
  void Warn(const FmtArgs& v, const logiface::Caller& c) override;

  std::vector<LogRecord> Records() const;
  // The texts logged at one level ("DEBUG", "INFO", "WARN", "ERROR").
  std::vector<std::string> Messages(std::string_view level) const;
  std::vector<std::string> Debugs() const { return Messages("DEBUG"); }
  std::vector<std::string> Infos() const { return Messages("INFO"); }
  std::vector<std::string> Warnings() const { return Messages("WARN"); }
  std::vector<std::string> Errors() const { return Messages("ERROR"); }
  // Every record as "<D|I|W|E>:<text>", in the order logged.
  std::vector<std::string> Lines() const;
  // True when Lines() holds line.
  bool Has(std::string_view line) const;
  std::size_t Count() const;
  void Clear();

 private:
  void add(const char* level, const FmtArgs& v, const logiface::Caller& c);
  mutable std::mutex mu_;
  std::vector<LogRecord> records_;
};

// Installs a fresh LogCapture as the process-wide logger while it lives and
// puts back the logger that was in place before.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  LogCapture& operator*() const { return *log_; }
  LogCapture* operator->() const { return log_.get(); }
  const std::shared_ptr<LogCapture>& get() const { return log_; }

 private:
  std::shared_ptr<LogCapture> log_;
  std::shared_ptr<logiface::Logger> previous_;
};

}  // namespace kestrix::testutil
