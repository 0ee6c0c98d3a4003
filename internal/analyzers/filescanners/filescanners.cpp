/*
 * Carries the scan path the file scanners share: selects() or a caller's predicate picks paths,
 * and publish() turns a non-empty pick into one event under the scanner's name. Init must have
 * bound an artifact first, otherwise a scan ends without an event.
 */
#include "internal/analyzers/filescanners/filescanners.h"

#include <cctype>

#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners {

void FileScannerBase::ScanFiles(const Context& ctx, const PropertyList& props) {
  if (!artifact) return;
  publish(topic(), selectPaths(ctx, [this](std::string_view p) { return selects(std::string(p)); }), props);
}

void FileScannerBase::ScanCandidates(const Context& ctx, const std::vector<std::string>& candidates,
                                     const PropertyList& props) {
  // The context is looked at once here, before the loop; selectPaths repeats the check on long
  // lists.
  if (!artifact || ctx.Done()) return;
  std::vector<std::string> picked;
  for (const auto& p : candidates) {
    if (selects(p)) picked.push_back(p);
  }
  publish(topic(), picked, props);
}

bool FileScannerBase::selects(const std::string&) const { return false; }

std::vector<std::string> FileScannerBase::selectPaths(const Context& ctx,
                                                      const std::function<bool(std::string_view)>& pred) const {
  std::vector<std::string> out;
  if (!artifact) return out;
  // Counts paths so that the mask below is zero at 4096, 8192 and so on; a shorter list is
  // finished without a look at the context.
  std::size_t n = 0;
  for (const auto& p : files.Files()) {
    // The context takes a lock; a look every few thousand paths is enough.
    if ((++n & 4095) == 0 && ctx.Done()) break;
    if (pred(p)) out.emplace_back(p);
  }
  return out;
}

void FileScannerBase::publish(const std::string& topic, const std::vector<std::string>& paths,
                              const PropertyList& props) const {
  // The default topic() is empty, so a scanner that overrides neither it nor ScanFiles publishes
  // nothing.
  if (!artifact || paths.empty() || topic.empty()) return;
  artifact->PublishEvent(topic, name, paths, props);
}

std::string baseName(std::string_view path) { return strutils::Base(path); }

std::string extension(std::string_view path) {
  std::string base = baseName(path);
  auto dot = base.rfind('.');
  if (dot == std::string::npos) return {};
  // The dot stays in the result: a.tar.gz gives .gz, and a file named .pem gives .pem.
  return base.substr(dot);
}

std::string dirName(std::string_view path) { return strutils::Dir(path); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first, because the unsigned subtraction would wrap for a shorter s.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
// substr clamps the count, so a shorter s compares unequal without a size test.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace kestrix::analyzers::filescanners
