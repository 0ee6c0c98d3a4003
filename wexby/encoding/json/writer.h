#pragma once
// JSON written straight into a growing buffer, value by value. The caller
// writes one value per Value and closes what it opens.
#include <cstdint>
#include <optional>
#include <string>

#include "internal/common/error.h"

namespace wexby::encoding::json {

class Object;
class Array;

class Value {
 public:
  Value(std::string* w, std::string* scratch) : w_(w), scratch_(scratch) {}
  void String(std::string_view s);
  void Byte(std::int8_t v) { Long(v); }
  void Short(std::int16_t v) { Long(v); }
  void Integer(std::int32_t v) { Long(v); }
  void Long(std::int64_t v);
  void ULong(std::uint64_t v);
  kestrix::Error Float(float v);
  kestrix::Error Double(double v);
  void Boolean(bool v) { w_->append(v ? "true" : "false"); }
  void Null() { w_->append("null"); }
  void Base64EncodeBytes(const std::optional<std::string>& bytes);
  // Decimal digits of an arbitrary-precision integer ("-" first when negative).
  void BigInteger(const std::string& digits) { w_->append(digits); }
  void BigDecimal(double v);
  void Write(std::string_view raw) { w_->append(raw); }
  Array ArrayOf();
  Object ObjectOf();

 private:
  std::string* w_;
  std::string* scratch_;
};

class Object {
 public:
  Object(std::string* w, std::string* scratch) : w_(w), scratch_(scratch) {}
  Value Key(std::string_view name);
  void Close() { w_->push_back('}'); }

 private:
  std::string* w_;
  std::string* scratch_;
  bool writeComma_ = false;
};

class Array {
 public:
  Array(std::string* w, std::string* scratch) : w_(w), scratch_(scratch) {}
  Value Next();
  void Close() { w_->push_back(']'); }

 private:
  std::string* w_;
  std::string* scratch_;
  bool writeComma_ = false;
};

class Encoder {
 public:
  Encoder() : scratch_(64, '\0'), root_(&buf_, &scratch_) {}
  Encoder(const Encoder&) = delete;
  Value& Root() { return root_; }
  const std::string& Bytes() const { return buf_; }

 private:
  std::string buf_, scratch_;
  Value root_;
};

// Appends s as a quoted, escaped JSON string.
void EscapeString(std::string& out, std::string_view s);
std::string Base64(std::string_view bytes);

}  // namespace wexby::encoding::json
