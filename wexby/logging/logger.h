#pragma once
// The logger of the cloud clients, apart from the scanner's own logger.
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "internal/common/context.h"
#include "internal/common/format.h"

namespace wexby::logging {

using Classification = std::string;
inline const Classification Warn = "WARN";
inline const Classification Debug = "DEBUG";

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Logf(const Classification& c, const std::string& format, const kestrix::FmtArgs& args) = 0;
  template <class... A>
  void Log(const Classification& c, const std::string& format, const A&... args) {
    Logf(c, format, kestrix::FmtArgs{kestrix::FmtArg(args)...});
  }
};
using LoggerPtr = std::shared_ptr<Logger>;

// A logger that can bind itself to a call's context.
class ContextLogger {
 public:
  virtual ~ContextLogger() = default;
  virtual LoggerPtr WithContext(const kestrix::ContextPtr& ctx) = 0;
};

class Nop : public Logger {
 public:
  void Logf(const Classification&, const std::string&, const kestrix::FmtArgs&) override {}
};

// Writes "SDK yyyy/mm/dd hh:mm:ss CLASS message" lines, one whole line per record.
class StandardLogger : public Logger {
 public:
  explicit StandardLogger(std::ostream& out) : out_(out) {}
  void Logf(const Classification& c, const std::string& format, const kestrix::FmtArgs& args) override;

 private:
  std::ostream& out_;
  std::mutex mu_;
};

std::shared_ptr<StandardLogger> NewStandardLogger(std::ostream& out);

// Nop for no logger, the bound logger for a ContextLogger, else logger itself.
LoggerPtr WithContext(const kestrix::ContextPtr& ctx, const LoggerPtr& logger);

}  // namespace wexby::logging
