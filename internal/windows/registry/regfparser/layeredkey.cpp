/*
 * Presents one registry key that exists in several stacked hives as a single key. The keys member
 * holds one Key per layer, top layer first, and reads walk it in that order. A value comes from
 * the first layer that has it in the requested type, while subkey names are merged across the
 * layers.
 */
#include "internal/windows/registry/regfparser/layeredkey.h"

#include <set>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/windows/registry/regfparser/regfparser.h"

namespace kestrix::windows::registry::regfparser {

template <class T>
Result<TypedValue<T>> LayeredKey::getValue(const std::string& name,
                                           Result<TypedValue<T>> (Key::*getter)(const std::string&) const) const {
  for (const Key& k : keys) {
    auto r = (k.*getter)(name);
    if (r.ok()) return r;
    // A deleted value also hides the ones below, so the search ends here. Other errors, a wrong
    // type among them, move on to the next layer.
    if (r.error().Is(ErrKeyValueTombstoned())) break;
    logger::Debug("value: ", name, " not found in the current registry file, searching next layer... : ", r.error());
  }
  return Errorf("value: %s not found", name);
}

Result<TypedValue<std::string>> LayeredKey::GetStringValue(const std::string& name) const {
  return getValue<std::string>(name, &Key::GetStringValue);
}

Result<TypedValue<std::vector<std::string>>> LayeredKey::GetStringsValue(const std::string& name) const {
  return getValue<std::vector<std::string>>(name, &Key::GetStringsValue);
}

Result<TypedValue<std::uint64_t>> LayeredKey::GetIntegerValue(const std::string& name) const {
  return getValue<std::uint64_t>(name, &Key::GetIntegerValue);
}

// The uppermost layer that mentions a name decides: live there, it is listed even if a lower layer
// deletes it; deleted there, it stays hidden.
Result<std::vector<std::string>> LayeredKey::GetAllSubKeyNames() const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  std::set<std::string> tombstoned;
  for (const Key& k : keys) {
    auto nodes = GetSubKeyNodeCells(k.fileReader(), k.node().Base.SubkeyListOffset, std::nullopt);
    if (!nodes.ok()) {
      if (nodes.error().Is(ErrCellNotAllocated())) continue;
      return nodes.error();
    }
    // The layer bits have a meaning only in hives that support layered keys.
    const bool layered = k.block().HasLayeredKeys();
    for (const auto& n : *nodes) {
      std::string name = n->GetKeyName();
      if (tombstoned.count(name)) continue;
      if (layered && n->GetLayerSemantics() == cell::kLayerTombstone) {
        tombstoned.insert(std::move(name));
      } else if (seen.insert(name).second) {
        names.push_back(std::move(name));
      }
    }
  }
  return names;
}

void LayeredKey::Close() {
  for (Key& k : keys) k.Close();
}

}  // namespace kestrix::windows::registry::regfparser
