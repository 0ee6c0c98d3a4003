#pragma once
// The licence-file classifier: names the licences whose text a file of the
// target holds.
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/common/result.h"
#include "internal/config/config.h"
#include "internal/license/textclassifier.h"

namespace kestrix::license {

class Classifier {
 public:
  virtual ~Classifier() = default;
  // Names of the full licence texts in the file at path, in the text
  // classifier's order; a file that cannot be read gives none.
  virtual std::vector<std::string> Classify(const std::string& path) = 0;
};
using ClassifierPtr = std::shared_ptr<Classifier>;

// Reads files through the target and classifies their bytes.
class DefaultClassifier : public Classifier {
 public:
  DefaultClassifier(artifacts::FS& readFileFS, std::shared_ptr<const LicenseTextClassifier> licenseClassifier)
      : readFileFS_(readFileFS), licenseClassifier_(std::move(licenseClassifier)) {}
  std::vector<std::string> Classify(const std::string& path) override;

 private:
  artifacts::FS& readFileFS_;
  std::shared_ptr<const LicenseTextClassifier> licenseClassifier_;
};

class NoopClassifier : public Classifier {
 public:
  std::vector<std::string> Classify(const std::string&) override { return {}; }
};

// A no-op classifier when licence collection is off (or cfg is null);
// else one over the built-in corpus, which is loaded here.
Result<ClassifierPtr> NewLicenseClassifier(const config::Config* cfg, artifacts::FS& files);

}  // namespace kestrix::license
