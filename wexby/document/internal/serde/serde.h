#pragma once
// Walking typed values without reflection: every type the document codec
// handles is described once by a Type (its kind, element types, record field
// descriptors and the operations the walk needs), and a Value is a typed
// location. Record types describe their fields with a static
// DescribeDocument(RecordBuilder<T>&).
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "wexby/document/document.h"

namespace wexby::document::serde {

enum class Kind {
  Absent, Bool, Int8, Int16, Int32, Int64, Int, Uint8, Uint16, Uint32, Uint64, Uint, Uintptr,
  Float32, Float64, Complex, String, Array, List, Map, Record, Pointer, Any, Func,
};

// Reference types the codec knows by name.
enum class Ref { None, Number, Time, MapStringAny };

struct Type;

// A typed location; type == nullptr is the absent value.
struct Value {
  const Type* type = nullptr;
  void* ptr = nullptr;
  bool settable = true;
  Kind kind() const;
  bool IsAbsent() const { return type == nullptr; }
};

struct FieldDesc {
  std::string name;
  bool exported = true;
  bool embedded = false;
  const Type* type = nullptr;
  std::string tag;  // the text stored for the key "document"
  std::ptrdiff_t offset = 0;  // of the field inside its record
};

struct Type {
  std::string name;
  Kind kind = Kind::Absent;
  bool named = false;      // a pointer type declared under its own name
  bool noSerde = false;    // carries the NoSerde marker
  bool nonEmptyAny = false;
  Ref ref = Ref::None;
  const Type* elem = nullptr;  // pointer target, list/array element, map value
  const Type* key = nullptr;   // map key
  size_t len = 0;              // fixed-size array
  std::vector<FieldDesc> fields;
  void (*setZero)(void*) = nullptr;
  // Pointer: target or null; allocate a fresh target.
  void* (*deref)(void*) = nullptr;
  void (*alloc)(void*) = nullptr;
  // List and map: exists; list: length, capacity, replace by an empty list
  // with a capacity, set length, element.
  bool (*exists)(void*) = nullptr;
  size_t (*size)(void*) = nullptr;
  size_t (*cap)(void*) = nullptr;
  void (*reset)(void*, size_t) = nullptr;
  void (*resize)(void*, size_t) = nullptr;
  void* (*at)(void*, size_t) = nullptr;
  // Map: make an empty map when absent; entries as (key location, value
  // location); store a fresh value location under a text key.
  void (*makeMap)(void*) = nullptr;
  std::vector<std::pair<void*, void*>> (*entries)(void*) = nullptr;
  void* (*slot)(void*, const std::string&) = nullptr;
  // "Any" holder: what it holds (absent when empty).
  Value (*held)(void*) = nullptr;
};

// An "any" holder: one value of any described type, or nothing.
struct Any {
  const Type* type = nullptr;
  std::shared_ptr<void> data;
  template <class T>
  static Any Of(T v);
  template <class T>
  const T* Get() const;
  bool Empty() const { return type == nullptr; }
};

// A growable list that can also be absent, and a map that can be absent.
template <class T>
using List = std::optional<std::vector<T>>;
template <class K, class V>
using Map = std::optional<std::map<K, V>>;
template <class T>
using Ptr = std::shared_ptr<T>;
// A value of a kind that carries no data.
struct Func {};
// The address-sized unsigned integer, apart from the 64-bit one.
struct Uintptr {
  std::uintptr_t v = 0;
};
using Time = std::chrono::system_clock::time_point;

template <class T>
struct TypeOf;
template <class T>
const Type* TypeFor() {
  return TypeOf<T>::Get();
}

template <class T>
class RecordBuilder {
 public:
  explicit RecordBuilder(Type* t) : t_(t) {}
  template <class F>
  RecordBuilder& Field(std::string name, F T::*m, std::string tag = {}, bool exported = true) {
    return add(std::move(name), m, std::move(tag), exported, false);
  }
  template <class F>
  RecordBuilder& Embed(std::string name, F T::*m, std::string tag = {}, bool exported = true) {
    return add(std::move(name), m, std::move(tag), exported, true);
  }
  RecordBuilder& NoSerde() {
    t_->noSerde = true;
    return *this;
  }

 private:
  template <class F>
  RecordBuilder& add(std::string name, F T::*m, std::string tag, bool exported, bool embedded) {
    FieldDesc f;
    f.name = std::move(name);
    f.exported = exported;
    f.embedded = embedded;
    f.type = TypeFor<F>();
    f.tag = std::move(tag);
    alignas(T) unsigned char probe[sizeof(T)];
    auto rec = reinterpret_cast<T*>(probe);
    f.offset = reinterpret_cast<unsigned char*>(&(rec->*m)) - probe;
    t_->fields.push_back(std::move(f));
    return *this;
  }
  Type* t_;
};

template <class T>
concept Described = requires(RecordBuilder<T>& b) { T::DescribeDocument(b); };

namespace detail {
template <class T>
Type base(Kind k, std::string name) {
  Type t;
  t.kind = k;
  t.name = std::move(name);
  t.setZero = [](void* p) { *static_cast<T*>(p) = T{}; };
  return t;
}
}  // namespace detail

#define KX_SERDE_SCALAR(T, K, N)                         \
  template <>                                            \
  struct TypeOf<T> {                                     \
    static const Type* Get() {                           \
      static const Type t = detail::base<T>(Kind::K, N); \
      return &t;                                         \
    }                                                    \
  };
KX_SERDE_SCALAR(bool, Bool, "bool")
KX_SERDE_SCALAR(std::int8_t, Int8, "int8")
KX_SERDE_SCALAR(std::int16_t, Int16, "int16")
KX_SERDE_SCALAR(std::int32_t, Int32, "int32")
KX_SERDE_SCALAR(std::int64_t, Int64, "int64")
KX_SERDE_SCALAR(long long, Int, "int")
KX_SERDE_SCALAR(std::uint8_t, Uint8, "uint8")
KX_SERDE_SCALAR(std::uint16_t, Uint16, "uint16")
KX_SERDE_SCALAR(std::uint32_t, Uint32, "uint32")
KX_SERDE_SCALAR(std::uint64_t, Uint64, "uint64")
KX_SERDE_SCALAR(unsigned long long, Uint, "uint")
KX_SERDE_SCALAR(float, Float32, "float32")
KX_SERDE_SCALAR(double, Float64, "float64")
KX_SERDE_SCALAR(std::string, String, "string")
KX_SERDE_SCALAR(Func, Func, "func()")
KX_SERDE_SCALAR(Uintptr, Uintptr, "uintptr")
#undef KX_SERDE_SCALAR

template <>
struct TypeOf<Number> {
  static const Type* Get() {
    static const Type t = [] {
      auto t = detail::base<Number>(Kind::String, "document.Number");
      t.ref = Ref::Number;
      return t;
    }();
    return &t;
  }
};

template <>
struct TypeOf<Time> {
  static const Type* Get() {
    static const Type t = [] {
      auto t = detail::base<Time>(Kind::Record, "time.Time");
      t.ref = Ref::Time;
      return t;
    }();
    return &t;
  }
};

template <>
struct TypeOf<Any> {
  static const Type* Get() {
    static const Type t = [] {
      auto t = detail::base<Any>(Kind::Any, "interface {}");
      t.held = [](void* p) -> Value {
        auto a = static_cast<Any*>(p);
        if (a->Empty()) return {};
        return Value{a->type, a->data.get(), true};
      };
      return t;
    }();
    return &t;
  }
};

template <class T>
struct TypeOf<Ptr<T>> {
  static const Type* Get() {
    static const Type t = [] {
      auto t = detail::base<Ptr<T>>(Kind::Pointer, "*" + TypeFor<T>()->name);
      t.elem = TypeFor<T>();
      t.deref = [](void* p) -> void* { return static_cast<Ptr<T>*>(p)->get(); };
      t.alloc = [](void* p) { *static_cast<Ptr<T>*>(p) = std::make_shared<T>(); };
      return t;
    }();
    return &t;
  }
};

template <class T>
struct TypeOf<List<T>> {
  static const Type* Get() {
    static const Type t = [] {
      using L = List<T>;
      auto t = detail::base<L>(Kind::List, "[]" + TypeFor<T>()->name);
      t.elem = TypeFor<T>();
      t.exists = [](void* p) { return static_cast<L*>(p)->has_value(); };
      t.size = [](void* p) -> size_t { auto l = static_cast<L*>(p); return *l ? (*l)->size() : 0; };
      t.cap = [](void* p) -> size_t { auto l = static_cast<L*>(p); return *l ? (*l)->capacity() : 0; };
      t.reset = [](void* p, size_t c) {
        auto l = static_cast<L*>(p);
        l->emplace();
        (*l)->reserve(c);
      };
      t.resize = [](void* p, size_t n) { (*static_cast<L*>(p))->resize(n); };
      t.at = [](void* p, size_t i) -> void* { return &(**static_cast<L*>(p))[i]; };
      return t;
    }();
    return &t;
  }
};

template <class T, size_t N>
struct TypeOf<std::array<T, N>> {
  static const Type* Get() {
    static const Type t = [] {
      using A = std::array<T, N>;
      auto t = detail::base<A>(Kind::Array, "[" + std::to_string(N) + "]" + TypeFor<T>()->name);
      t.elem = TypeFor<T>();
      t.len = N;
      t.at = [](void* p, size_t i) -> void* { return &(*static_cast<A*>(p))[i]; };
      return t;
    }();
    return &t;
  }
};

template <class K, class V>
struct TypeOf<Map<K, V>> {
  static const Type* Get() {
    static const Type t = [] {
      using M = Map<K, V>;
      auto t = detail::base<M>(Kind::Map, "map[" + TypeFor<K>()->name + "]" + TypeFor<V>()->name);
      t.key = TypeFor<K>();
      t.elem = TypeFor<V>();
      if constexpr (std::is_same_v<K, std::string> && std::is_same_v<V, Any>) t.ref = Ref::MapStringAny;
      t.exists = [](void* p) { return static_cast<M*>(p)->has_value(); };
      t.makeMap = [](void* p) {
        auto m = static_cast<M*>(p);
        if (!*m) m->emplace();
      };
      t.entries = [](void* p) {
        std::vector<std::pair<void*, void*>> out;
        auto m = static_cast<M*>(p);
        if (*m)
          for (auto& [k, v] : **m) out.emplace_back(const_cast<K*>(&k), &v);
        return out;
      };
      if constexpr (std::is_same_v<K, std::string>) {
        t.slot = [](void* p, const std::string& k) -> void* {
          auto& m = **static_cast<M*>(p);
          m[k] = V{};
          return &m[k];
        };
      }
      return t;
    }();
    return &t;
  }
};

template <Described T>
struct TypeOf<T> {
  static const Type* Get() {
    // Built on first use; the builder adds field types, which may recurse
    // back into this record through pointers, so the entry is published first.
    static Type t = detail::base<T>(Kind::Record, T::DocumentTypeName());
    static bool ready = [] {
      RecordBuilder<T> b(&t);
      T::DescribeDocument(b);
      return true;
    }();
    (void)ready;
    return &t;
  }
};

template <class T>
Any Any::Of(T v) {
  Any a;
  a.type = TypeFor<T>();
  a.data = std::make_shared<T>(std::move(v));
  return a;
}
template <class T>
const T* Any::Get() const {
  if (type != TypeFor<T>()) return nullptr;
  return static_cast<const T*>(data.get());
}

template <class T>
Value ValueOf(T& v) {
  return Value{TypeFor<T>(), &v, true};
}

// The document tag of a field.
struct Tag {
  std::string Name;
  bool Ignore = false;
  bool OmitEmpty = false;
};
Tag ParseTag(const std::string& tag);

struct Field {
  serde::Tag Tag;
  std::string Name;
  bool NameFromTag = false;
  std::vector<int> Index;
  const serde::Type* Type = nullptr;
};

class CachedFields {
 public:
  const std::vector<Field>& All() const { return fields_; }
  std::pair<Field, bool> FieldByName(const std::string& name) const;

 private:
  friend const CachedFields& GetStructFields(const Type* t);
  std::vector<Field> fields_;
  std::map<std::string, size_t> fieldsByName_;
};

const CachedFields& GetStructFields(const Type* t);

// Location of a record's field i.
Value FieldAt(Value record, int i);
std::pair<Value, bool> EncoderFieldByIndex(Value v, const std::vector<int>& index);
Value DecoderFieldByIndex(Value v, const std::vector<int>& index);
Value Indirect(Value v, bool decodingNull);
bool IsZeroValue(Value v);
Value ValueElem(Value v);

}  // namespace wexby::document::serde
