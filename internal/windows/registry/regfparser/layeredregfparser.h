#pragma once
// The hive files of one hive stacked as layers: element 0 is the top
// (newest delta), the last the base hive.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"
#include "internal/windows/fsview.h"
#include "internal/windows/registry/regfparser/layeredkey.h"
#include "internal/windows/registry/regfparser/regfparser.h"

namespace kestrix::windows::registry::regfparser {

class LayeredRegistryFilesParser {
 public:
  explicit LayeredRegistryFilesParser(std::vector<registryFileParser> files) : registryFiles(std::move(files)) {}
  // The key in every layer down to a tombstone or a layer that hides the
  // ones below; "key: %s not found" when no layer has it.
  Result<LayeredKey> OpenKey(std::string_view keyPath) const;

  const std::vector<registryFileParser>& files() const { return registryFiles; }

 private:
  std::vector<registryFileParser> registryFiles;
};

// One parser per path, in the given order; the first failure is returned
// unchanged. No paths: every key is not found.
Result<LayeredRegistryFilesParser> NewRegistryFileParser(std::shared_ptr<FS> fs, const std::vector<std::string>& paths);

}  // namespace kestrix::windows::registry::regfparser
