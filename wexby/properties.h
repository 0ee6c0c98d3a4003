#pragma once
// A property bag for auth options, endpoints, signers and instrument options.
// Keys are texts that carry their owning package's prefix, so two packages
// never collide.
#include <any>
#include <map>
#include <optional>
#include <string>

namespace wexby {

class Properties {
 public:
  using Map = std::map<std::string, std::any>;
  // The stored value or an empty any.
  std::any Get(const std::string& key);
  void Set(const std::string& key, std::any value);
  bool Has(const std::string& key);
  void SetAll(const Properties& other);
  // A copy of the entries; nothing when the bag was never used.
  std::optional<Map> Values() const;

  template <class T>
  const T* GetAs(const std::string& key) const {
    if (!values_) return nullptr;
    auto it = values_->find(key);
    return it == values_->end() ? nullptr : std::any_cast<T>(&it->second);
  }

 private:
  void lazyInit() {
    if (!values_) values_.emplace();
  }
  std::optional<Map> values_;
};

// Readable type name of a held value (the %T form).
std::string TypeName(const std::any& v);

}  // namespace wexby
