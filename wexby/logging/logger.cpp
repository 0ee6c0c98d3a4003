/*
 * Formats log records as single stamped lines and picks the logger to use for a call's context.
 */
#include "wexby/logging/logger.h"

#include <ctime>

namespace wexby::logging {

void StandardLogger::Logf(const Classification& c, const std::string& format, const kestrix::FmtArgs& args) {
  std::string f = c.empty() ? format : c + " " + format;
  std::string msg = kestrix::SprintfArgs(f, args);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::string line = "SDK " + std::string(stamp) + " " + msg;
  // A message that already ends in a line feed gets no second one.
  if (line.empty() || line.back() != '\n') line += '\n';
  // Only the write is locked; formatting uses locals.
  std::lock_guard<std::mutex> l(mu_);
  out_ << line << std::flush;
}

std::shared_ptr<StandardLogger> NewStandardLogger(std::ostream& out) { return std::make_shared<StandardLogger>(out); }

LoggerPtr WithContext(const kestrix::ContextPtr& ctx, const LoggerPtr& logger) {
  if (!logger) return std::make_shared<Nop>();
  // ContextLogger is not derived from Logger, so the cast finds it at run time on the concrete
  // object.
  if (auto cl = std::dynamic_pointer_cast<ContextLogger>(logger)) return cl->WithContext(ctx);
  return logger;
}

}  // namespace wexby::logging
