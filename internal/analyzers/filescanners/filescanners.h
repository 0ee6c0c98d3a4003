#pragma once
// What every native file scanner shares: its artifact and its three
// registered texts.
#include <string>
#include <vector>

#include "internal/analyzers/analyzers.h"

namespace kestrix::analyzers::filescanners {

class FileScannerBase : public analyzers::FileScanner {
 public:
  FileScannerBase(std::string name, std::vector<std::string> groups, std::string description)
      : name(std::move(name)), groups(std::move(groups)), description(std::move(description)) {}

  std::string GetFileScannerDescription() const override { return description; }
  std::vector<std::string> GetFileScannerGroups() const override { return groups; }
  std::string GetFileScannerName() const override { return name; }
  Error Init(ArtifactPtr a) override {
    artifact = std::move(a);
    return {};
  }
  // Picks nothing until the scanner's own rule is in place.
  void ScanFiles(const PropertyList&) override {}

 protected:
  ArtifactPtr artifact;
  std::string name;
  std::vector<std::string> groups;
  std::string description;
};

}  // namespace kestrix::analyzers::filescanners
