#pragma once
// JSON read into a generic tree whose numbers stay text until a rule of the
// caller turns them into a typed value.
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "internal/common/result.h"
#include "wexby/io/reader.h"

namespace wexby::encoding::json {

struct NumberText {
  std::string text;
};

struct JSONValue;
using JSONArray = std::vector<JSONValue>;
using JSONObject = std::map<std::string, JSONValue>;

struct JSONValue {
  // Float64 holds a number already read as a 64-bit float.
  std::variant<std::nullptr_t, bool, NumberText, double, std::string, std::shared_ptr<JSONArray>, std::shared_ptr<JSONObject>> v;
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(v); }
  const std::string* Str() const { return std::get_if<std::string>(&v); }
  const JSONObject* Obj() const {
    auto p = std::get_if<std::shared_ptr<JSONObject>>(&v);
    return p ? p->get() : nullptr;
  }
  const JSONArray* Arr() const {
    auto p = std::get_if<std::shared_ptr<JSONArray>>(&v);
    return p ? p->get() : nullptr;
  }
};

// End of input before any value.
const kestrix::Error& ErrEndOfInput();

// Reads one JSON value from the start of text (white space around it allowed).
kestrix::Result<JSONValue> Parse(const std::string& text);

// Reads one value at a time from a stream.
class Decoder {
 public:
  explicit Decoder(io::Reader& r) : r_(r) {}
  // ErrEndOfInput() when the stream holds nothing but white space.
  kestrix::Result<JSONValue> Decode();

 private:
  io::Reader& r_;
};

}  // namespace wexby::encoding::json
