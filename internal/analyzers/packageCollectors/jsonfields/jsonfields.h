#pragma once
// Typed reads of JSON records for the manifest and lock-file readers.
//
// A member is looked up by its exact key first and, failing that, by the
// first key equal to it ignoring ASCII case; keys without a field are
// ignored; an absent or null member leaves the field as it was. A value of
// another JSON type than the field's is an error: the caller drops that one
// file and goes on.
//
//   struct Info { std::string Version; bool Dev = false; };
//   Error Decode(const Json& v, Info& out) {  // found by argument lookup
//     return jsonfields::Object(v, jsonfields::Key{"version", out.Version}, jsonfields::Key{"dev", out.Dev});
//   }
//   std::map<std::string, Info> pkgs;
//   auto doc = jsonfields::Parse(text);
//   if (!doc.ok()) ...;
//   if (Error e = jsonfields::Object(*doc, jsonfields::Key{"packages", pkgs})) ...;
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/common/error.h"
#include "internal/common/result.h"

namespace kestrix::analyzers::packageCollectors::jsonfields {

using Json = nlohmann::json;

// The whole text as one JSON value; malformed text is an error, and so is a
// document nested deeper than nesting::kMaxDepth (nesting::ErrTooDeep), which
// is refused before it is built.
Result<Json> Parse(std::string_view text);

// The parts of a document a reader decodes. Parsing with a shape skips the
// rest instead of building it, which keeps big lock files cheap. A member is
// kept when its key equals a field name ignoring ASCII case, so the exact
// key and the case-insensitive fallback of Find see the same candidates as
// in the whole document. Values of kept members keep their JSON type, so
// type errors are the same; the elements of an array take the array's
// shape.
class Shape {
 public:
  // The value whole.
  static Shape Whole();
  // An object's named members, each of its own shape; other members skipped.
  static Shape Fields(std::vector<std::pair<std::string, Shape>> fields);
  // Every member of an object (a map), each of the given shape.
  static Shape EachMember(Shape member);

  bool whole() const { return whole_; }
  // The shape of the member named key, or null when it is skipped.
  const Shape* Member(std::string_view key) const;

 private:
  bool whole_ = false;
  std::vector<std::pair<std::string, Shape>> fields_;
  std::vector<Shape> each_;  // none or one
};

// The text as one JSON value holding only what shape keeps; malformed text
// is an error (the skipped parts are checked too).
Result<Json> Parse(std::string_view text, const Shape& shape);

// The member of obj named key (exact, else ignoring ASCII case); null when
// obj is no object or has no such member.
const Json* Find(const Json& obj, std::string_view key);

// "cannot unmarshal <JSON type> into a value of type <want>".
Error TypeError(const Json& v, std::string_view want);

// Value-level decoders; a record type adds its own Decode beside it.
Error Decode(const Json& v, std::string& out);
Error Decode(const Json& v, bool& out);
Error Decode(const Json& v, std::int64_t& out);
Error Decode(const Json& v, int& out);
Error Decode(const Json& v, Json& out);

template <class T>
Error Decode(const Json& v, std::map<std::string, T>& out);
template <class T>
Error Decode(const Json& v, std::vector<T>& out);

// A map read as its members in key order, each key viewing the document
// (which must outlive the list); the same rules as std::map.
template <class T>
using Members = std::vector<std::pair<std::string_view, T>>;
template <class T>
Error Decode(const Json& v, Members<T>& out);

// One field of a record: its key and where its value goes.
template <class T>
struct Key {
  std::string_view name;
  T& out;
};
template <class T>
Key(const char*, T&) -> Key<T>;

// Reads one member; absent or null leaves out untouched.
template <class T>
Error Member(const Json& obj, std::string_view key, T& out) {
  const Json* v = Find(obj, key);
  if (v == nullptr || v->is_null()) return {};
  if (Error e = Decode(*v, out)) return Error::Wrap("field " + std::string(key) + ": " + e.Message(), e);
  return {};
}

// Decodes v as a record of the given fields; null leaves them untouched,
// anything but an object or null is an error.
template <class... T>
Error Object(const Json& v, Key<T>... keys) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, "object");
  Error err;
  ((err ? void() : void(err = Member(v, keys.name, keys.out))), ...);
  return err;
}

template <class T>
Error Decode(const Json& v, std::map<std::string, T>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, "object");
  for (auto it = v.begin(); it != v.end(); ++it) {
    T item{};
    if (Error e = Decode(it.value(), item)) return Error::Wrap("key " + it.key() + ": " + e.Message(), e);
    out[it.key()] = std::move(item);
  }
  return {};
}

template <class T>
Error Decode(const Json& v, Members<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return TypeError(v, "object");
  out.reserve(out.size() + v.size());
  for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
    T item{};
    if (Error e = Decode(value, item)) return Error::Wrap("key " + key + ": " + e.Message(), e);
    out.emplace_back(key, std::move(item));
  }
  return {};
}

template <class T>
Error Decode(const Json& v, std::vector<T>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return TypeError(v, "array");
  out.reserve(out.size() + v.size());
  for (const auto& el : v) {
    T item{};
    RETURN_IF_ERROR(Decode(el, item));
    out.push_back(std::move(item));
  }
  return {};
}

}  // namespace kestrix::analyzers::packageCollectors::jsonfields
