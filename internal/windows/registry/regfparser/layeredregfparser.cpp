/*
 * Opens the hive files of one hive as a stack and resolves a key path through it from the top
 * down. NewRegistryFileParser fixes the layer order by the order of its paths, and OpenKey
 * collects the key layer by layer until one hides the rest, then hands the kept keys to a
 * LayeredKey in that same order.
 */
#include "internal/windows/registry/regfparser/layeredregfparser.h"

#include "internal/common/format.h"
#include "internal/logger/logger.h"

namespace kestrix::windows::registry::regfparser {

Result<LayeredRegistryFilesParser> NewRegistryFileParser(std::shared_ptr<FS> fs, const std::vector<std::string>& paths) {
  std::vector<registryFileParser> files;
  files.reserve(paths.size());
  for (const auto& p : paths) {
    ASSIGN_OR_RETURN(auto f, newSingleRegistryFileParser(fs, p));
    files.push_back(std::move(f));
  }
  return LayeredRegistryFilesParser(std::move(files));
}

Result<LayeredKey> LayeredRegistryFilesParser::OpenKey(std::string_view keyPath) const {
  ASSIGN_OR_RETURN(auto components, splitRegistryKeyIntoComponents(keyPath), _ << "invalid registry key path");
  std::vector<Key> kept;
  for (const auto& layer : registryFiles) {
    auto opened = layer.openKey(keyPath, components);
    if (!opened.ok()) {
      const Error& err = opened.error();
      if (!err.Is(ErrCellNotAllocated()) && !err.Is(ErrKeyNotFound())) {
        logger::Debug("failed to read registry key: ", keyPath, " in ", layer.path(), " : ", err);
      }
      continue;
    }
    // A tombstone drops its own layer as well as those below, while keys already kept from above
    // stay.
    if (opened->semantics == cell::kLayerTombstone) break;
    kept.push_back(std::move(*opened->key));
    // This layer's key still counts, so it is kept before the loop ends.
    if (opened->semantics != cell::kLayerNone) break;
  }
  if (kept.empty()) return Errorf("key: %s not found", keyPath);
  return LayeredKey(std::move(kept));
}

}  // namespace kestrix::windows::registry::regfparser
