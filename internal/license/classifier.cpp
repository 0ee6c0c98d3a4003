/*
 * Names the licences in a file by matching its contents against a text classifier, and builds
 * either that classifier or one that finds nothing.
 */
#include "internal/license/classifier.h"

#include "internal/logger/logger.h"

namespace kestrix::license {

std::vector<std::string> DefaultClassifier::Classify(const std::string& path) {
  auto contents = readFileFS_.ReadFile(path);
  if (!contents.ok()) {
    logger::Debug("failed to open license file: ", path, " not found: ", contents.error());
    return {};
  }
  std::vector<std::string> names;
  for (const auto& m : licenseClassifier_->Match(*contents)) {
    // Drops matches of other types, such as licence headers. Repeated names stay.
    if (m.MatchType == kMatchTypeLicense) names.push_back(m.Name);
  }
  return names;
}

Result<ClassifierPtr> NewLicenseClassifier(const config::Config* cfg, artifacts::FS& files) {
  if (!cfg || !cfg->ShouldCollectLicenses) return ClassifierPtr(std::make_shared<NoopClassifier>());
  // A corpus that fails to load is returned as an error, not replaced by the no-op classifier.
  ASSIGN_OR_RETURN(auto text, CorpusClassifier::NewDefault());
  return ClassifierPtr(std::make_shared<DefaultClassifier>(files, std::shared_ptr<const LicenseTextClassifier>(std::move(text))));
}

}  // namespace kestrix::license
