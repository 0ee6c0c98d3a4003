#pragma once
// The reader of the shared configuration and credentials files. It never
// rejects a line: what it cannot classify it drops.
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/common/result.h"

namespace zel::internal::ini {

using kestrix::Error;

enum class ValueType : int { None = 0 };

class Value {
 public:
  Value() = default;
  explicit Value(std::string s) : str_(std::move(s)) {}
  ValueType Type = ValueType::None;
  const std::string& String() const { return str_; }
  const std::optional<std::map<std::string, std::string>>& Map() const { return mp_; }
  std::optional<std::map<std::string, std::string>>& MutableMap() { return mp_; }
  // (value, ok): "true"/"false" in any letter case.
  std::pair<bool, bool> BoolValue() const;
  // (value, ok): signed 64-bit with a base prefix (0x, 0o, 0b, leading 0).
  std::pair<std::int64_t, bool> IntValue() const;

 private:
  std::string str_;
  std::optional<std::map<std::string, std::string>> mp_;
};

class Section {
 public:
  Section() = default;
  explicit Section(std::string name) : Name(std::move(name)) {}

  std::string Name;
  std::vector<Error> Errors;
  std::vector<std::string> Logs;
  std::map<std::string, std::string> SourceFile;

  std::vector<std::string> List() const;
  bool Has(const std::string& key) const { return values_.count(key) > 0; }
  std::string String(const std::string& key) const;
  std::pair<std::int64_t, bool> Int(const std::string& key) const;
  bool Bool(const std::string& key) const;
  std::optional<std::map<std::string, std::string>> Map(const std::string& key) const;
  const Value* Get(const std::string& key) const;
  Value* GetMutable(const std::string& key);
  void UpdateValue(const std::string& key, Value v) { values_[key] = std::move(v); }
  void UpdateSourceFile(const std::string& key, const std::string& path) { SourceFile[key] = path; }

 private:
  std::map<std::string, Value> values_;
};

class Sections {
 public:
  std::vector<std::string> List() const;
  std::pair<Section, bool> GetSection(const std::string& name) const;
  Section* Find(const std::string& name);
  bool HasSection(const std::string& name) const { return container_.count(name) > 0; }
  void SetSection(const std::string& name, Section s) { container_[name] = std::move(s); }
  void DeleteSection(const std::string& name) { container_.erase(name); }
  bool empty() const { return container_.empty(); }

 private:
  std::map<std::string, Section> container_;
};

inline Sections NewSections() { return {}; }

// The file could not be opened.
class UnableToReadFile : public kestrix::ErrorBase {
 public:
  explicit UnableToReadFile(Error e) : Err(std::move(e)) {}
  std::string Message() const override;
  Error Unwrap() const override { return Err; }
  Error Err;
};

// Opens path read-only and parses it. max_bytes, when not zero, caps the size
// read; a larger file is a read error.
kestrix::Result<Sections> OpenFile(const std::string& path, std::uint64_t max_bytes = 0);
kestrix::Result<Sections> Parse(std::istream& in, const std::string& path, std::uint64_t max_bytes = 0);
// Parses text already in memory.
Sections ParseText(const std::string& text, const std::string& path);

// The integer rule of Int/IntValue.
std::pair<std::int64_t, bool> ParseInt(const std::string& s);

}  // namespace zel::internal::ini
