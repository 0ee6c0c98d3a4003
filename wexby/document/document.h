#pragma once
// Free-form JSON values exchanged with a service: the number kept as its
// text, and the error records of document encoding and decoding.
#include <cstdint>
#include <string>

#include "internal/common/result.h"

namespace wexby::document {

class Number {
 public:
  explicit Number(std::string text = {}) : text_(std::move(text)) {}
  const std::string& String() const { return text_; }
  kestrix::Result<std::int64_t> Int64() const { return intOfBitSize(64); }
  kestrix::Result<std::uint64_t> Uint64() const { return uintOfBitSize(64); }
  kestrix::Result<float> Float32() const;
  kestrix::Result<double> Float64() const;
  kestrix::Result<std::int64_t> intOfBitSize(int bits) const;
  kestrix::Result<std::uint64_t> uintOfBitSize(int bits) const;
  bool operator==(const Number& o) const { return text_ == o.text_; }

 private:
  std::string text_;
};

// Texts of the codec's errors.
class UnmarshalTypeError : public kestrix::ErrorBase {
 public:
  UnmarshalTypeError(std::string value, std::string type) : Value(std::move(value)), Type(std::move(type)) {}
  std::string Message() const override { return "unmarshal failed, cannot unmarshal " + Value + " into value of type " + Type; }
  std::string Value, Type;
};
class InvalidUnmarshalError : public kestrix::ErrorBase {
 public:
  // type: empty for no target; pointer: the target was an empty pointer.
  InvalidUnmarshalError(std::string type, bool pointer) : Type(std::move(type)), pointer_(pointer) {}
  std::string Message() const override;
  std::string Type;

 private:
  bool pointer_;
};
class InvalidMarshalError : public kestrix::ErrorBase {
 public:
  explicit InvalidMarshalError(std::string m) : Message_(std::move(m)) {}
  std::string Message() const override { return "marshal failed, " + Message_; }
  std::string Message_;
};

// The JSON number grammar.
bool IsValidJSONNumber(const std::string& s);

}  // namespace wexby::document
