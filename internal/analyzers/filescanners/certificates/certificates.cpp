/*
 * Selects certificate files by extension for one published event, and works out which directories
 * a localhost scan should look in. The selection runs over the file list bound by Init, while the
 * default paths come from ReadDir and Stat calls on the artifact. Both need Init first and yield
 * nothing without it.
 */
#include "internal/analyzers/filescanners/certificates/certificates.h"

#include <set>

#include "internal/logger/logger.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::filescanners::certificates {

FileScanner::FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<PathPattern> defaultScanPathPatterns)
    : filescanners::FileScannerBase(std::move(name), std::move(groups), std::move(description)),
      defaultScanPathPatterns(std::move(defaultScanPathPatterns)) {}

bool isCertificateExtension(const std::string& ext) {
  static const std::set<std::string> kExt = {".pem", ".crt", ".der", ".p7b", ".p7m", ".p7s", ".p12", ".pfx"};
  return kExt.count(ext) > 0;
}

void FileScanner::ScanFiles(const Context& ctx, const PropertyList& props) {
  // No null check is needed here: before Init selectPaths returns an empty list, and publish drops
  // it.
  publish(kTopic, selectPaths(ctx, [](std::string_view p) { return isCertificateExtension(extension(p)); }), props);
}

std::vector<std::string> FileScanner::GetDefaultLocalhostScanFilepaths() {
  std::vector<std::string> out;
  if (!artifact || artifact->GetPlatform() != "linux") return out;
  for (const auto& row : defaultScanPathPatterns) {
    auto entries = artifact->ReadDir(row.Prefix);
    if (!entries.ok()) {
      logger::Debugf("not including certificate scan path %s: %+v", row.Prefix, entries.error());
      // One unreadable prefix must not cost the patterns after it.
      continue;
    }
    for (const auto& e : *entries) {
      if (!e.IsDir()) continue;
      // Prefix /opt, entry acme and suffix ssl/certs give /opt/acme/ssl/certs.
      std::string candidate = strutils::Join({row.Prefix, e.Name, row.Suffix});
      auto info = artifact->Stat(candidate);
      if (!info.ok()) {
        logger::Debugf("not including certificate scan path %s: %+v", candidate, info.error());
        continue;
      }
      // Stat also succeeds for a plain file, so the type needs its own test.
      if (!info->IsDir()) {
        logger::Debugf("not including certificate scan path %s: %+v", candidate, Error());
        continue;
      }
      out.push_back(candidate);
    }
  }
  return out;
}

}  // namespace kestrix::analyzers::filescanners::certificates
