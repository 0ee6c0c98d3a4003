#include "internal/logger/logger.h"

#include <unistd.h>

#include <atomic>
#include <ctime>

namespace kestrix::logger {
namespace {

std::shared_ptr<logiface::Logger>& Slot() {
  static std::shared_ptr<logiface::Logger> slot = std::make_shared<DefaultLogger>();
  return slot;
}

// Readers take the logger without a lock: it is replaced only before runs start.
std::atomic<logiface::Logger*>& Raw() {
  static std::atomic<logiface::Logger*> raw{Slot().get()};
  return raw;
}

void WriteLine(const char* tag, const FmtArgs& values) {
  if (values.empty()) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line = stamp + Sprintf("%-9s ", tag) + SprintArgs(values);
  if (line.empty() || line.back() != '\n') line += '\n';
  ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
  (void)n;
}

}  // namespace

void DefaultLogger::Debug(const FmtArgs& v, const logiface::Caller&) { WriteLine("[DEBUG]", v); }
void DefaultLogger::Error(const FmtArgs& v, const logiface::Caller&) { WriteLine("[ERROR]", v); }
void DefaultLogger::Info(const FmtArgs& v, const logiface::Caller&) { WriteLine("[INFO]", v); }
void DefaultLogger::Warn(const FmtArgs& v, const logiface::Caller&) { WriteLine("[WARNING]", v); }

void SetLogger(std::shared_ptr<logiface::Logger> l) {
  if (!l) l = std::make_shared<DefaultLogger>();
  Slot() = std::move(l);
  Raw().store(Slot().get());
}

logiface::Logger& Current() { return *Raw().load(); }

}  // namespace kestrix::logger
