#include "internal/cli/scaffold/scaffold.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "internal/common/format.h"
#include "internal/strutils/ascii.h"

namespace kestrix::cli::scaffold {
namespace {

constexpr const char* kDefaultName = "my-plugin";

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : ", ") + s;
  return out;
}

bool contains(const std::vector<std::string>& items, const std::string& s) {
  return std::find(items.begin(), items.end(), s) != items.end();
}

// Asks on the terminal; without one, or on an empty answer, the default.
std::string ask(const std::string& question, const std::string& def) {
  if (!::isatty(STDIN_FILENO)) return def;
  std::string prompt = Sprintf("%s [%s]: ", question, def);
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);
  char buf[4096];
  if (std::fgets(buf, sizeof buf, stdin) == nullptr) return def;
  std::string answer(strutils::Trim(buf));
  return answer.empty() ? def : answer;
}

}  // namespace

const std::vector<std::string>& ValidPlatforms() {
  static const std::vector<std::string> v = {"cross-platform", "linux", "windows", "macos"};
  return v;
}

const std::vector<std::string>& ValidCategories() {
  static const std::vector<std::string> v = {"extra-ecosystems", "proglang", "os"};
  return v;
}

Error PromptMissing(Options& opts) {
  if (opts.Platform.empty()) opts.Platform = "cross-platform";
  if (opts.Category.empty()) opts.Category = "extra-ecosystems";
  if (!contains(ValidPlatforms(), opts.Platform)) {
    return Errorf("invalid platform %q. Valid options: %s", opts.Platform, join(ValidPlatforms()));
  }
  if (!contains(ValidCategories(), opts.Category)) {
    return Errorf("invalid category %q. Valid options: %s", opts.Category, join(ValidCategories()));
  }
  if (opts.Name.empty()) opts.Name = ask("Plugin name", kDefaultName);
  if (opts.Path.empty()) opts.Path = ask("Project directory", opts.Name);
  return {};
}

// The project generator is not part of this build yet.
Error Run(const Options&) { return Error::New("creating Lua plugin projects is not available in this build"); }

}  // namespace kestrix::cli::scaffold
