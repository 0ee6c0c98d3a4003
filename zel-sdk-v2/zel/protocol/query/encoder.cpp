/*
 * Turns nested values into flat keys held in one shared map, then writes the map out as an escaped
 * body. Value, Object and Array are light handles that carry a key or prefix and point at that
 * map. Nothing reaches the writer before Encode.
 */
#include "zel-sdk-v2/zel/protocol/query/encoder.h"

namespace zel::protocol::query {

// The false argument selects replacing over appending, so setting a key twice keeps the last
// value.
void Value::String(const std::string& s) { wexby::encoding::httpbinding::QueryValue(*values_, key_, false).String(s); }
void Value::Integer(std::int32_t v) { Long(v); }
void Value::Long(std::int64_t v) { wexby::encoding::httpbinding::QueryValue(*values_, key_, false).Long(v); }

Object Value::ObjectOf() { return Object(values_, key_); }

Array Value::ArrayOf(const std::string& memberName) {
  // An empty list still sends its key with an empty value.
  (*values_)[key_] = {""};
  return Array(values_, key_, flat_ ? key_ : key_ + "." + memberName);
}

Array Value::FlatArray() {
  (*values_)[key_] = {""};
  return Array(values_, key_, key_);
}

Value Object::Key(const std::string& name) { return Value(values_, prefix_.empty() ? name : prefix_ + "." + name, false); }

Value Array::Next() {
  // The first element removes the empty placeholder, which would otherwise be sent as an extra
  // "Tags=" pair.
  if (size_ == 0) values_->erase(listKey_);
  ++size_;
  return Value(values_, prefix_ + "." + std::to_string(size_), false);
}

Error Encoder::Encode() {
  bool first = true;
  for (const auto& [k, vals] : *values_)
    for (const auto& v : vals) {
      std::string pair = (first ? "" : "&") + wexby::transport::http::QueryEscape(k) + "=" + wexby::transport::http::QueryEscape(v);
      first = false;
      // Pairs go out one at a time, so when a write fails the earlier ones have already reached
      // the writer.
      RETURN_IF_ERROR(writer_.Write(pair));
    }
  return Error();
}

}  // namespace zel::protocol::query
