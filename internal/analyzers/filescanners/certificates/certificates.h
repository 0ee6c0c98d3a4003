#pragma once
#include <string>
#include <vector>

#include "internal/analyzers/filescanners/filescanners.h"

namespace kestrix::analyzers::filescanners::certificates {

inline constexpr const char* kTopic = "EventNameFoundCertificate";

// A directory pattern below which certificate directories are looked for.
struct PathPattern {
  std::string Prefix;
  std::string Suffix;
};

// Announces certificate files by their extension.
class FileScanner : public filescanners::FileScannerBase, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  FileScanner(std::string name, std::vector<std::string> groups, std::string description, std::vector<PathPattern> defaultScanPathPatterns);
  void ScanFiles(const Context& ctx, const PropertyList& props) override;
  // Prefix/<directory>/Suffix for every directory below each Prefix where that exists.
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override;

 private:
  std::vector<PathPattern> defaultScanPathPatterns;
};

// Exact, case-sensitive: ".pem" is one, ".PEM" is not.
bool isCertificateExtension(const std::string& ext);

}  // namespace kestrix::analyzers::filescanners::certificates
