/*
 * Stores values of mixed types by string key, in a map created at the first Set, so lookups before
 * that simply find nothing.
 */
#pragma once
// Metadata: facts about a finished call returned beside each result.
#include <any>
#include <map>
#include <optional>
#include <string>

namespace wexby::middleware {

class Metadata {
 public:
  std::any Get(const std::string& key) const {
    if (!values_) return {};
    auto it = values_->find(key);
    return it == values_->end() ? std::any() : it->second;
  }
  // Gives null for a missing key and also for a value of another type. The pointer leads into the
  // map, so it must not outlive this object.
  template <class T>
  const T* GetAs(const std::string& key) const {
    if (!values_) return nullptr;
    auto it = values_->find(key);
    return it == values_->end() ? nullptr : std::any_cast<T>(&it->second);
  }
  void Set(const std::string& key, std::any v) {
    if (!values_) values_.emplace();
    (*values_)[key] = std::move(v);
  }
  bool Has(const std::string& key) const { return values_ && values_->count(key) > 0; }
  Metadata Clone() const { return *this; }

 private:
  std::optional<std::map<std::string, std::any>> values_;
};

}  // namespace wexby::middleware
