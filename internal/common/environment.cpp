/*
 * Remembers in one process-wide flag whether the program set TZ itself, so that the listing, and
 * the child block built from it, can leave that line out.
 */
#include "internal/common/environment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kestrix {
namespace {

constexpr const char* kPinned = "TZ=:/etc/localtime";
std::atomic<bool> pinned{false};

}  // namespace

void PinTimeZone() {
  if (std::getenv("TZ") != nullptr) return;
  if (::setenv("TZ", kPinned + 3, 0) == 0) pinned = true;
}

std::vector<std::string> UserEnvironment() {
  std::vector<std::string> lines;
  bool hide = pinned.load();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    // The whole line is compared, so a TZ given another value after the pin is still listed.
    if (hide && std::strcmp(*e, kPinned) == 0) continue;
    lines.emplace_back(*e);
  }
  return lines;
}

UserEnvironmentBlock::UserEnvironmentBlock() : lines_(UserEnvironment()) {
  ptrs_.reserve(lines_.size() + 1);
  for (auto& line : lines_) ptrs_.push_back(line.data());
  ptrs_.push_back(nullptr);
}

}  // namespace kestrix
