/*
 * Implements the property bag, whose map is created on first use, and the readable naming of held
 * types.
 */
#include "wexby/properties.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace wexby {

// Even a lookup creates the map, so Values() gives an empty map afterwards, not nullopt.
std::any Properties::Get(const std::string& key) {
  lazyInit();
  auto it = values_->find(key);
  return it == values_->end() ? std::any() : it->second;
}
void Properties::Set(const std::string& key, std::any value) {
  lazyInit();
  (*values_)[key] = std::move(value);
}
bool Properties::Has(const std::string& key) {
  lazyInit();
  return values_->count(key) > 0;
}
void Properties::SetAll(const Properties& other) {
  // An unused source leaves this bag untouched; otherwise its entries overwrite equal keys here.
  if (!other.values_) return;
  lazyInit();
  for (const auto& [k, v] : *other.values_) (*values_)[k] = v;
}
std::optional<Properties::Map> Properties::Values() const { return values_; }

std::string TypeName(const std::any& v) {
  if (!v.has_value()) return "<nil>";
  int status = 0;
  // The demangler returns malloc'ed memory, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(v.type().name(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : std::string(v.type().name());
}

}  // namespace wexby
