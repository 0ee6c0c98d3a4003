#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"

#include <limits>

namespace kestrix::analyzers::packageCollectors::jsonfields {

namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    default: return "number";
  }
}

}  // namespace

Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    return Error::New(e.what());
  }
}

const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto& members = obj.get_ref<const Json::object_t&>();
  if (auto it = members.find(std::string(key)); it != members.end()) return &it->second;
  for (const auto& [k, v] : members) {
    if (equalFoldASCII(k, key)) return &v;
  }
  return nullptr;
}

Error TypeError(const Json& v, std::string_view want) {
  return Error::New(std::string("cannot unmarshal ") + typeName(v) + " into a value of type " + std::string(want));
}

Error Decode(const Json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, "string");
  out = v.get_ref<const std::string&>();
  return {};
}

Error Decode(const Json& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return TypeError(v, "bool");
  out = v.get<bool>();
  return {};
}

Error Decode(const Json& v, std::int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !(v.is_number_unsigned() &&
                                 v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
    out = v.get<std::int64_t>();
    return {};
  }
  return TypeError(v, "integer");
}

Error Decode(const Json& v, int& out) {
  std::int64_t wide = out;
  if (Error e = Decode(v, wide)) return e;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return TypeError(v, "int");
  }
  out = static_cast<int>(wide);
  return {};
}

Error Decode(const Json& v, Json& out) {
  out = v;
  return {};
}

}  // namespace kestrix::analyzers::packageCollectors::jsonfields
