#include "internal/logger/logger.h"

#include <unistd.h>

#include <mutex>
#include <ctime>

namespace kestrix::logger {
namespace {

// Every call takes its own reference, so a logger replaced while another
// task is inside one of its methods lives until that call returns. A plain
// lock: the slot is read once per call and held for a pointer copy only.
struct Slot {
  std::mutex mu;
  std::shared_ptr<logiface::Logger> logger = std::make_shared<DefaultLogger>();
};

Slot& TheSlot() {
  static Slot slot;
  return slot;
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
  Slot& slot = TheSlot();
  {
    std::lock_guard<std::mutex> lock(slot.mu);
    slot.logger.swap(l);
  }
  // l now holds the old logger; it goes here, outside the lock, unless a
  // caller still holds it.
}

std::shared_ptr<logiface::Logger> Current() {
  Slot& slot = TheSlot();
  std::lock_guard<std::mutex> lock(slot.mu);
  return slot.logger;
}

}  // namespace kestrix::logger
