/*
 * Writes described values as JSON and fills described targets from a parsed JSON tree. Both
 * directions are recursive walks. On the way out, encode settles zero values first, then picks a
 * writer by kind and passes down a Position, which gives the place in the output once a value is
 * ready for it. On the way in, decode resolves the target through serde::Indirect, picks a handler
 * by the JSON node's type, and the handler then checks the target's kind. A walk stops at its
 * first error: the encoder drops its partial output, while a decode target keeps what was stored
 * before the failure.
 */
#include "wexby/document/json/codec.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "wexby/encoding/float.h"
#include "wexby/encoding/json/writer.h"

namespace wexby::document::json {

using kestrix::Error;
using serde::Kind;
using serde::Value;
namespace wj = wexby::encoding::json;

namespace {

// Where the next value goes. Keys and commas are written only when a value
// is, so a value that writes nothing leaves no trace.
class Position {
 public:
  virtual ~Position() = default;
  // Taking the slot is what commits the member key or the next element, so call it at most once
  // per value and after the checks that may still refuse the value.
  virtual wj::Value GetValue() = 0;
};
class RootPosition : public Position {
 public:
  explicit RootPosition(wj::Value v) : v_(v) {}
  wj::Value GetValue() override { return v_; }

 private:
  wj::Value v_;
};
class MemberPosition : public Position {
 public:
  MemberPosition(wj::Object& o, std::string key) : o_(o), key_(std::move(key)) {}
  wj::Value GetValue() override { return o_.Key(key_); }

 private:
  // Borrowed from the caller: encodeRecord and encodeMap keep the object alive in the enclosing
  // scope for longer than the position.
  wj::Object& o_;
  std::string key_;
};
class ElementPosition : public Position {
 public:
  explicit ElementPosition(wj::Array& a) : a_(a) {}
  wj::Value GetValue() override { return a_.Next(); }

 private:
  wj::Array& a_;
};

Error invalidMarshal(std::string m) { return Error::Make<InvalidMarshalError>(std::move(m)); }
// A target may carry no type, in which case the message says "<nil>" instead of reading through
// the null pointer.
Error unmarshalType(std::string value, const serde::Type* t) {
  return Error::Make<UnmarshalTypeError>(std::move(value), t ? t->name : "<nil>");
}

// Both range tests lean on the order of Kind's enumerators: signed kinds must run unbroken from
// Int8 to Int, unsigned ones from Uint8 to Uint. A kind inserted inside a run would be treated as
// an integer.
bool isInt(Kind k) { return k >= Kind::Int8 && k <= Kind::Int; }
bool isUint(Kind k) { return k >= Kind::Uint8 && k <= Kind::Uint; }
int bitsOf(Kind k) {
  switch (k) {
    case Kind::Int8: case Kind::Uint8: return 8;
    case Kind::Int16: case Kind::Uint16: return 16;
    case Kind::Int32: case Kind::Uint32: return 32;
    default: return 64;
  }
}

Error encode(Value v, const serde::Tag* tag, Position& pos);

// Writes the zero value of v's kind without reading v.ptr. The slot can be taken at once because
// each branch writes something. Kinds with no case of their own, such as a null pointer or an
// absent List, end as null, whereas an Array becomes [].
Error encodeEmpty(Value v, Position& pos) {
  wj::Value out = pos.GetValue();
  switch (v.kind()) {
    case Kind::Bool: out.Boolean(false); break;
    case Kind::Float32: case Kind::Float64: return out.Double(0);
    case Kind::Array: out.Write("[]"); break;
    case Kind::String:
      out.String("");
      break;
    default:
      if (isInt(v.kind()) || isUint(v.kind()) || v.kind() == Kind::Uintptr) out.Long(0);
      else out.Null();
  }
  return {};
}

// v.ptr is read as the exact C++ type behind the kind; Int and Uint are stored as long long and
// unsigned long long, the same pairing storeInt and storeUint use.
Error encodeNumber(Value v, Position& pos) {
  Kind k = v.kind();
  if (k == Kind::Float32 || k == Kind::Float64) {
    double f = k == Kind::Float32 ? *static_cast<float*>(v.ptr) : *static_cast<double*>(v.ptr);
    // EncodeFloat is called here for its error: it refuses NaN and the infinities before it
    // touches probe. Returning before GetValue means no key or comma has been written for the
    // refused number.
    if (std::isnan(f) || std::isinf(f)) {
      std::string probe;
      return encoding::EncodeFloat(probe, f, 64);
    }
    wj::Value out = pos.GetValue();
    // A Float32 goes out at its own width. Formatted as a double, 0.1f would show the digits of
    // 0.10000000149 and so on instead of 0.1.
    return k == Kind::Float32 ? out.Float(static_cast<float>(f)) : out.Double(f);
  }
  switch (k) {
    case Kind::Int8: pos.GetValue().Long(*static_cast<std::int8_t*>(v.ptr)); return {};
    case Kind::Int16: pos.GetValue().Long(*static_cast<std::int16_t*>(v.ptr)); return {};
    case Kind::Int32: pos.GetValue().Long(*static_cast<std::int32_t*>(v.ptr)); return {};
    case Kind::Int64: pos.GetValue().Long(*static_cast<std::int64_t*>(v.ptr)); return {};
    case Kind::Int: pos.GetValue().Long(*static_cast<long long*>(v.ptr)); return {};
    case Kind::Uint8: pos.GetValue().ULong(*static_cast<std::uint8_t*>(v.ptr)); return {};
    case Kind::Uint16: pos.GetValue().ULong(*static_cast<std::uint16_t*>(v.ptr)); return {};
    case Kind::Uint32: pos.GetValue().ULong(*static_cast<std::uint32_t*>(v.ptr)); return {};
    case Kind::Uint64: pos.GetValue().ULong(*static_cast<std::uint64_t*>(v.ptr)); return {};
    case Kind::Uint: pos.GetValue().ULong(*static_cast<unsigned long long*>(v.ptr)); return {};
    // Kinds that no other writer claimed also land here, for instance a nonzero Uintptr.
    default: return invalidMarshal("incompatible type: " + v.type->name);
  }
}

Error encodeScalar(Value v, Position& pos) {
  // Must come before the String test, because a Number also has kind String and would otherwise be
  // written in quotes.
  if (v.type->ref == serde::Ref::Number) {
    const std::string& s = static_cast<Number*>(v.ptr)->String();
    // The literal is copied to the output unchanged, so 12.50 keeps its trailing zero. That makes
    // this check the one guard against malformed JSON: "1." is refused before the slot is taken.
    if (!IsValidJSONNumber(s)) return invalidMarshal("invalid number literal: " + s);
    pos.GetValue().Write(s);
    return {};
  }
  if (v.kind() == Kind::Bool) {
    pos.GetValue().Boolean(*static_cast<bool*>(v.ptr));
    return {};
  }
  if (v.kind() == Kind::String) {
    pos.GetValue().String(*static_cast<std::string*>(v.ptr));
    return {};
  }
  return encodeNumber(v, pos);
}

Error encodeRecord(Value v, Position& pos) {
  // Both refusals come before ObjectOf, so a rejected record leaves no opened object behind.
  if (v.type->noSerde) return unmarshalType("unsupported type", v.type);
  if (v.type->ref == serde::Ref::Time) return invalidMarshal("unsupported type " + v.type->name);
  wj::Object obj = pos.GetValue().ObjectOf();
  Error err;
  for (const auto& f : serde::GetStructFields(v.type).All()) {
    auto [fv, found] = serde::EncoderFieldByIndex(v, f.Index);
    if (!found) continue;
    if (f.Name.empty()) {
      err = invalidMarshal("map key cannot be empty");
      break;
    }
    // The key is handed over, not written. If encode returns without taking the slot, as for a
    // Func field or a zero value under omitempty, the member vanishes, and a record of such fields
    // ends as {}.
    MemberPosition member(obj, f.Name);
    if ((err = encode(fv, &f.Tag, member))) break;
  }
  // The loop leaves by break and not by return so that the object is closed on the failing path
  // too.
  obj.Close();
  return err;
}

// Gives the member name for a map key. encodeMap sorts by this text, so a change of format here
// also changes the order of the output.
std::string keyText(Value k) {
  switch (k.kind()) {
    case Kind::String: return *static_cast<std::string*>(k.ptr);
    case Kind::Bool: return *static_cast<bool*>(k.ptr) ? "true" : "false";
    case Kind::Int8: return std::to_string(*static_cast<std::int8_t*>(k.ptr));
    case Kind::Int16: return std::to_string(*static_cast<std::int16_t*>(k.ptr));
    case Kind::Int32: return std::to_string(*static_cast<std::int32_t*>(k.ptr));
    case Kind::Int64: return std::to_string(*static_cast<std::int64_t*>(k.ptr));
    case Kind::Int: return std::to_string(*static_cast<long long*>(k.ptr));
    case Kind::Uint8: return std::to_string(*static_cast<std::uint8_t*>(k.ptr));
    case Kind::Uint16: return std::to_string(*static_cast<std::uint16_t*>(k.ptr));
    case Kind::Uint32: return std::to_string(*static_cast<std::uint32_t*>(k.ptr));
    case Kind::Uint64: return std::to_string(*static_cast<std::uint64_t*>(k.ptr));
    case Kind::Uint: return std::to_string(*static_cast<unsigned long long*>(k.ptr));
    case Kind::Float32: case Kind::Float64: {
      double f = k.kind() == Kind::Float32 ? *static_cast<float*>(k.ptr) : *static_cast<double*>(k.ptr);
      char buf[64];
      // %g keeps six significant digits: the key 1234567.0 becomes 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", f);
      return buf;
    }
    default: return k.type->name;
  }
}

// Collects the entries before writing so that the output order does not depend on the map's own.
// The members hold pointers into the map, which must therefore stay unmodified until the loop is
// done.
Error encodeMap(Value v, Position& pos) {
  struct Member {
    std::string text;
    void* value;
  };
  std::vector<Member> members;
  for (auto [k, val] : v.type->entries(v.ptr)) members.push_back({keyText(Value{v.type->key, k, false}), val});
  // Compares text, not key values, so the integer keys 2 and 10 come out as "10", "2". Entries
  // with equal text keep the order in which they were listed.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.text < b.text; });
  wj::Object obj = pos.GetValue().ObjectOf();
  Error err;
  for (const auto& m : members) {
    // An empty text sorts first, so this fails before a member has been encoded.
    if (m.text.empty()) {
      err = invalidMarshal("map key cannot be empty");
      break;
    }
    MemberPosition member(obj, m.text);
    if ((err = encode(Value{v.type->elem, m.value, true}, nullptr, member))) break;
  }
  obj.Close();
  return err;
}

// tag is null for the root, for list and array elements and for map values; record fields are the
// one place that passes it, so omitempty has no effect elsewhere.
Error encode(Value v, const serde::Tag* tag, Position& pos) {
  bool omit = tag && tag->OmitEmpty;
  // Tested before ValueElem, while a null pointer can still be seen as such: the field is dropped
  // under omitempty and otherwise written as null by encodeEmpty.
  if (serde::IsZeroValue(v)) {
    if (omit) return {};
    return encodeEmpty(v, pos);
  }
  v = serde::ValueElem(v);
  switch (v.kind()) {
    case Kind::Absent:
      if (!omit) pos.GetValue().Null();
      return {};
    // Returns without taking the slot, so a function leaves neither key nor comma. At the root
    // this gives empty output.
    case Kind::Func: return {};
    case Kind::Array: case Kind::List: {
      wj::Array arr = pos.GetValue().ArrayOf();
      // A fixed array's length belongs to its type, a list's to the value itself.
      size_t n = v.kind() == Kind::Array ? v.type->len : v.type->size(v.ptr);
      Error err;
      // Testing err in the condition ends the loop on a failure and still lets Close run.
      for (size_t i = 0; i < n && !err; ++i) {
        ElementPosition el(arr);
        err = encode(Value{v.type->elem, v.type->at(v.ptr, i), true}, nullptr, el);
      }
      arr.Close();
      return err;
    }
    case Kind::Map: return encodeMap(v, pos);
    case Kind::Record: return encodeRecord(v, pos);
    default: return encodeScalar(v, pos);
  }
}

// ---- decoding ----

Error decode(const wj::JSONValue& in, Value target);

// For error messages: six decimals and an exponent, so 1.5 reads 1.500000e+00.
std::string expForm(double f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%e", f);
  return buf;
}

// Writes through a raw pointer with no check, so T must be the exact type stored at t.ptr. The
// value is converted to T at the call, which means range checks have to be done before.
template <class T>
void store(Value t, T v) {
  *static_cast<T*>(t.ptr) = v;
}

// Narrows silently; both callers run fitsInt first. The default case serves Kind::Int.
void storeInt(Value t, std::int64_t v) {
  switch (t.kind()) {
    case Kind::Int8: store<std::int8_t>(t, v); break;
    case Kind::Int16: store<std::int16_t>(t, v); break;
    case Kind::Int32: store<std::int32_t>(t, v); break;
    case Kind::Int64: store<std::int64_t>(t, v); break;
    default: store<long long>(t, v); break;
  }
}
void storeUint(Value t, std::uint64_t v) {
  switch (t.kind()) {
    case Kind::Uint8: store<std::uint8_t>(t, v); break;
    case Kind::Uint16: store<std::uint16_t>(t, v); break;
    case Kind::Uint32: store<std::uint32_t>(t, v); break;
    case Kind::Uint64: store<std::uint64_t>(t, v); break;
    default: store<unsigned long long>(t, v); break;
  }
}
// For 8 bits lim is 128, which admits -128 to 127 and refuses 300. Width 64 returns early because
// its limit, 2^63, does not fit in int64_t.
bool fitsInt(std::int64_t v, int bits) {
  if (bits == 64) return true;
  std::int64_t lim = std::int64_t{1} << (bits - 1);
  return v >= -lim && v < lim;
}
// The test for 64 must come first, since shifting a 64-bit value by 64 is undefined. For 8 bits
// the limit is 256.
bool fitsUint(std::uint64_t v, int bits) { return bits == 64 || v < (std::uint64_t{1} << bits); }

void setAny(Value t, serde::Any a) { *static_cast<serde::Any*>(t.ptr) = std::move(a); }

// Parses the literal according to the target. Integers are read straight from the text and not by
// way of a double, so 9007199254740993 stays exact, and "1.5" fails as integer syntax. The target
// is written after the checks pass.
Error decodeNumberText(const std::string& s, Value t) {
  Kind k = t.kind();
  if (isInt(k)) {
    ASSIGN_OR_RETURN(auto r, Number(s).Int64());
    if (!fitsInt(r, bitsOf(k))) return unmarshalType("number overflow, " + s, t.type);
    storeInt(t, r);
    return {};
  }
  if (isUint(k)) {
    ASSIGN_OR_RETURN(auto r, Number(s).Uint64());
    if (!fitsUint(r, bitsOf(k))) return unmarshalType("number overflow, " + s, t.type);
    storeUint(t, r);
    return {};
  }
  if (k == Kind::Float32) {
    ASSIGN_OR_RETURN(auto r, Number(s).Float64());
    // Checked at double width first so that 1e39 is reported as an overflow naming the target
    // type.
    if (std::fabs(r) > std::numeric_limits<float>::max()) return unmarshalType("float overflow, " + s, t.type);
    ASSIGN_OR_RETURN(auto f, Number(s).Float32());
    store<float>(t, f);
    return {};
  }
  if (k == Kind::Float64) {
    ASSIGN_OR_RETURN(auto r, Number(s).Float64());
    store<double>(t, r);
    return {};
  }
  if (k == Kind::Any) {
    // Stored as a Number, so the literal's text survives and the choice of numeric type is left to
    // the reader of the Any.
    setAny(t, serde::Any::Of(Number(s)));
    return {};
  }
  if (k == Kind::String) {
    if (t.type->ref == serde::Ref::Number) store<Number>(t, Number(s));
    else store<std::string>(t, s);
    return {};
  }
  return unmarshalType("number", t.type);
}

// Handles trees that hold a double instead of number text. Whole values such as 4.0 fit integer
// targets. Unlike decodeNumberText it has no String case, because there is no source text to
// store.
Error decodeFloat(double f, Value t) {
  Kind k = t.kind();
  if (isInt(k)) {
    // The range tests must precede the cast, which is undefined for a double outside int64_t. The
    // upper test uses >= because 2^63 is exact as a double yet one past the largest int64_t. NaN
    // fails the trunc comparison, and infinity fails the range.
    if (std::trunc(f) != f || f < -9223372036854775808.0 || f >= 9223372036854775808.0 ||
        !fitsInt(static_cast<std::int64_t>(f), bitsOf(k)))
      return unmarshalType("number overflow, " + expForm(f), t.type);
    storeInt(t, static_cast<std::int64_t>(f));
    return {};
  }
  if (isUint(k)) {
    if (std::trunc(f) != f || f < 0 || f >= 18446744073709551616.0 || !fitsUint(static_cast<std::uint64_t>(f), bitsOf(k)))
      return unmarshalType("number overflow, " + expForm(f), t.type);
    storeUint(t, static_cast<std::uint64_t>(f));
    return {};
  }
  if (k == Kind::Float32) {
    if (std::fabs(f) > std::numeric_limits<float>::max()) return unmarshalType("float overflow, " + expForm(f), t.type);
    store<float>(t, static_cast<float>(f));
    return {};
  }
  if (k == Kind::Float64) {
    store<double>(t, f);
    return {};
  }
  if (k == Kind::Any) {
    setAny(t, serde::Any::Of(f));
    return {};
  }
  return unmarshalType("number", t.type);
}

Error decodeObject(const wj::JSONObject& obj, Value t) {
  if (t.kind() == Kind::Any) {
    // The new map is put into the target before it is filled. This works because the copy in t
    // shares its payload with m, so entries written through inner show up in the target, even if a
    // later one fails.
    auto m = serde::Any::Of(serde::Map<std::string, serde::Any>(std::in_place));
    Value inner{m.type, m.data.get(), true};
    setAny(t, m);
    return decodeObject(obj, inner);
  }
  if (t.kind() == Kind::Map) {
    // Refuses before makeMap, so a map with unsuitable keys is left as it was.
    if (t.type->key->kind != Kind::String || !t.type->slot)
      return unmarshalType("map string key", t.type->key);
    t.type->makeMap(t.ptr);
    for (const auto& [name, val] : obj) {
      // The slot is filled before the next is requested, so no slot pointer is held while the map
      // grows.
      Value slot{t.type->elem, t.type->slot(t.ptr, name), true};
      RETURN_IF_ERROR(decode(val, slot));
    }
    return {};
  }
  if (t.kind() == Kind::Record && t.type->ref == serde::Ref::None) {
    if (t.type->noSerde) return unmarshalType("unsupported type", t.type);
    const auto& fields = serde::GetStructFields(t.type);
    // Driven by the input, not by the fields: a field the input does not mention keeps its value,
    // and an unknown name is skipped without error.
    for (const auto& [name, val] : obj) {
      auto [f, found] = fields.FieldByName(name);
      if (!found) continue;
      RETURN_IF_ERROR(decode(val, serde::DecoderFieldByIndex(t, f.Index)));
    }
    return {};
  }
  return unmarshalType("map", t.type);
}

Error decodeList(const wj::JSONArray& in, Value t) {
  size_t n = in.size();
  if (t.kind() == Kind::Any) {
    // Sized to n up front because the loop hands out references to the items, which growth would
    // invalidate. As in decodeObject, the target shares this payload.
    auto l = serde::Any::Of(serde::List<serde::Any>(std::vector<serde::Any>(n)));
    setAny(t, l);
    auto& items = **static_cast<serde::List<serde::Any>*>(l.data.get());
    for (size_t i = 0; i < n; ++i)
      RETURN_IF_ERROR(decode(in[i], serde::ValueOf(items[i])));
    return {};
  }
  if (t.kind() == Kind::Array) {
    // Surplus input is ignored and surplus elements keep their values: [1] into {7, 7} gives {1,
    // 7}.
    for (size_t i = 0; i < std::min(n, t.type->len); ++i)
      RETURN_IF_ERROR(decode(in[i], Value{t.type->elem, t.type->at(t.ptr, i), true}));
    return {};
  }
  if (t.kind() == Kind::List) {
    // Storage with enough capacity is reused. An absent list is reset even for empty input, since
    // existence is tested apart from capacity.
    if (!t.type->exists(t.ptr) || t.type->cap(t.ptr) < n) t.type->reset(t.ptr, n);
    size_t cap = t.type->cap(t.ptr);
    for (size_t i = 0; i < n && i < cap; ++i) {
      // Resize comes before at, so the element exists when its address is taken. With {9, 9, 9}
      // and input [1,2], the first step cuts the list to one item and the second grows it to {1,
      // 2}.
      t.type->resize(t.ptr, i + 1);
      RETURN_IF_ERROR(decode(in[i], Value{t.type->elem, t.type->at(t.ptr, i), true}));
    }
    return {};
  }
  return unmarshalType("list", t.type);
}

std::string showInput(const wj::JSONValue& in) {
  if (auto s = in.Str()) return *s;
  if (auto n = std::get_if<wj::NumberText>(&in.v)) return n->text;
  return "value";
}

Error decode(const wj::JSONValue& in, Value target) {
  if (in.IsNull()) {
    // Null is settled before the kind checks and succeeds whatever the target is. The true flag
    // sets this Indirect call apart: a pointer target ends up null itself, and a plain integer
    // becomes 0.
    Value t = serde::Indirect(target, true);
    if (t.settable && t.type) t.type->setZero(t.ptr);
    return {};
  }
  Value t = serde::Indirect(target, false);
  if (t.kind() == Kind::Any && t.type->nonEmptyAny) return unmarshalType("non-empty interface", t.type);
  if (t.type && t.type->ref == serde::Ref::Time) return unmarshalType("time value: " + showInput(in), t.type);
  if (auto n = std::get_if<wj::NumberText>(&in.v)) return decodeNumberText(n->text, t);
  if (auto f = std::get_if<double>(&in.v)) return decodeFloat(*f, t);
  if (auto o = in.Obj()) return decodeObject(*o, t);
  // The ref test keeps quoted text out of a Number, which shares kind String.
  if (auto s = in.Str()) {
    if (t.kind() == Kind::Any) setAny(t, serde::Any::Of(*s));
    else if (t.kind() == Kind::String && t.type->ref == serde::Ref::None) store<std::string>(t, *s);
    else return unmarshalType("string", t.type);
    return {};
  }
  if (auto b = std::get_if<bool>(&in.v)) {
    if (t.kind() == Kind::Any) setAny(t, serde::Any::Of(*b));
    else if (t.kind() == Kind::Bool) store<bool>(t, *b);
    else return unmarshalType("bool", t.type);
    return {};
  }
  if (auto a = in.Arr()) return decodeList(*a, t);
  return Error::New("unsupported json type, <unknown>");
}

}  // namespace

// The root has no tag, so a zero value at the top is still written; an absent list gives null.
kestrix::Result<std::string> Encoder::Encode(Value v) const {
  wj::Encoder enc;
  RootPosition root(enc.Root());
  RETURN_IF_ERROR(encode(v, nullptr, root));
  return enc.Bytes();
}

// The order of checks matters: the type is tested before kind and name are used, and ptr before
// deref. A null pointer is refused, not allocated. The last step unwraps one pointer level and
// marks the pointee settable.
kestrix::Error Decoder::DecodeJSONInterface(const wj::JSONValue& input, Value target) const {
  if (target.type && target.type->noSerde) return Error::New("unsupported type: " + target.type->name);
  if (!target.type) return Error::Make<InvalidUnmarshalError>("", false);
  if (target.kind() != Kind::Pointer) return Error::Make<InvalidUnmarshalError>(target.type->name, false);
  if (!target.ptr || !target.type->deref(target.ptr)) return Error::Make<InvalidUnmarshalError>(target.type->name, true);
  return decode(input, Value{target.type->elem, target.type->deref(target.ptr), true});
}

// Skips the pointer checks, so target must already refer to writable storage. The "*" in the
// message reflects that callers of the template passed an address.
kestrix::Error Decoder::DecodeInto(const wj::JSONValue& input, Value target) const {
  if (target.type && target.type->noSerde) return Error::New("unsupported type: *" + target.type->name);
  return decode(input, target);
}

}  // namespace wexby::document::json
