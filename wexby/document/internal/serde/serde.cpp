/*
 * Turns a record description into a list of document fields and moves between typed locations.
 * GetStructFields gathers candidate fields through embedded records, settles name conflicts and
 * caches the outcome per Type. The Index path kept in a Field is later replayed by
 * EncoderFieldByIndex, which leaves null pointers alone, or by DecoderFieldByIndex, which fills
 * them. Indirect and ValueElem make the same split when unwrapping pointers and "any" holders: the
 * first may allocate, the second does not. The field cache is the only shared state and has its
 * own lock.
 */
#include "wexby/document/internal/serde/serde.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>


namespace wexby::document::serde {

Kind Value::kind() const { return type ? type->kind : Kind::Absent; }

// The first comma-separated part is the name or "-", and later parts are options, of which unknown
// ones are skipped. "name,omitempty,other" gives Name "name" and OmitEmpty, while "-,omitempty"
// sets both Ignore and OmitEmpty.
Tag ParseTag(const std::string& tag) {
  Tag t;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t comma = tag.find(',', start);
    std::string part = tag.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (first) {
      if (part == "-") t.Ignore = true;
      else t.Name = part;
      first = false;
    } else if (part == "omitempty") {
      t.OmitEmpty = true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return t;
}

namespace {

const Type* stripUnnamedPointer(const Type* t) {
  if (t->kind == Kind::Pointer && !t->named) return t->elem;
  return t;
}

// Scans embedded records level by level, so shallower fields are found first. Index is the path
// from the root: {1, 0} means field 0 of the record embedded as field 1. Conflicting names are all
// kept here for settle to resolve.
std::vector<Field> enumerate(const Type* root) {
  struct Scan {
    const Type* type;
    std::vector<int> index;
  };
  std::vector<Field> out;
  std::vector<Scan> next{{root, {}}};
  std::map<const Type*, int> nextCount{{root, 1}};
  std::vector<const Type*> visited;
  while (!next.empty()) {
    std::vector<Scan> current;
    current.swap(next);
    std::map<const Type*, int> count;
    count.swap(nextCount);
    for (const auto& sc : current) {
      // A type already scanned at a shallower level is skipped, which also ends the walk for
      // records that embed themselves through pointers.
      if (std::find(visited.begin(), visited.end(), sc.type) != visited.end()) continue;
      visited.push_back(sc.type);
      for (int i = 0; i < static_cast<int>(sc.type->fields.size()); ++i) {
        const FieldDesc& fd = sc.type->fields[i];
        // A hidden embedded field goes on, because its record may still contribute exported
        // fields.
        if (!fd.exported && !fd.embedded) continue;
        Tag tag = ParseTag(fd.tag);
        if (tag.Ignore) continue;
        const Type* ft = stripUnnamedPointer(fd.type);
        std::vector<int> index = sc.index;
        index.push_back(i);
        if (!fd.embedded || ft->kind != Kind::Record || ft->ref != Ref::None) {
          // A hidden field of a hidden embedded record stays hidden.
          if (!fd.exported) continue;
          Field f;
          f.Tag = tag;
          f.NameFromTag = !tag.Name.empty();
          f.Name = f.NameFromTag ? tag.Name : fd.name;
          f.Index = index;
          f.Type = ft;
          out.push_back(f);
          // The type was embedded more than once on this level but queued once. The second copy
          // stands for the other occurrences, so settle sees a tie and drops the name.
          if (count[sc.type] > 1) out.push_back(f);
          continue;
        }
        if (++nextCount[ft] == 1) next.push_back({ft, index});
      }
    }
  }
  return out;
}

bool pathLess(const std::vector<int>& a, const std::vector<int>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Keeps at most one field per name. Only the shallowest candidates compete: a single tagged one
// wins, or a lone untagged one. Any other tie drops the name entirely, without falling back to
// deeper fields. With an untagged "A" at {0, 0} and one tagged "A" at {1, 0}, tagged is 1 and {1,
// 0} is kept.
std::vector<Field> settle(std::vector<Field> fields) {
  std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) {
    if (a.Name != b.Name) return a.Name < b.Name;
    if (a.Index.size() != b.Index.size()) return a.Index.size() < b.Index.size();
    if (a.NameFromTag != b.NameFromTag) return a.NameFromTag;
    return pathLess(a.Index, b.Index);
  });
  std::vector<Field> out;
  for (size_t i = 0; i < fields.size();) {
    size_t j = i + 1;
    while (j < fields.size() && fields[j].Name == fields[i].Name) ++j;
    size_t depth = fields[i].Index.size();
    size_t end = i;
    int tagged = 0;
    while (end < j && fields[end].Index.size() == depth) {
      if (fields[end].NameFromTag) ++tagged;
      ++end;
    }
    if (tagged == 1) out.push_back(fields[i]);  // the tagged one sorts first
    else if (tagged == 0 && end - i == 1) out.push_back(fields[i]);
    i = j;
  }
  // Sorting by path restores declaration order, with embedded fields in the place of their record.
  std::sort(out.begin(), out.end(), [](const Field& a, const Field& b) { return pathLess(a.Index, b.Index); });
  return out;
}

// Simple case folding over ASCII and the Latin-1 letters is all document
// member names need here.
bool equalFold(const std::string& a, const std::string& b) {
  // Folding works on single bytes, so texts of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Entries are not erased or changed once stored, so references handed out stay valid after the
// lock is released.
struct Cache {
  std::shared_mutex mu;
  std::unordered_map<const Type*, std::unique_ptr<CachedFields>> entries;
};
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

// An exact match wins; otherwise the first field in declaration order that matches without regard
// to case is returned.
std::pair<Field, bool> CachedFields::FieldByName(const std::string& name) const {
  if (auto it = fieldsByName_.find(name); it != fieldsByName_.end()) return {fields_[it->second], true};
  for (const auto& f : fields_)
    if (equalFold(f.Name, name)) return {f, true};
  return {Field{}, false};
}

const CachedFields& GetStructFields(const Type* t) {
  Cache& c = cache();
  {
    std::shared_lock lock(c.mu);
    if (auto it = c.entries.find(t); it != c.entries.end()) return *it->second;
  }
  // The list is built without the lock, so two threads may both build it. try_emplace keeps the
  // first one stored, and both callers get that same entry.
  auto made = std::make_unique<CachedFields>();
  made->fields_ = settle(enumerate(t));
  for (size_t i = 0; i < made->fields_.size(); ++i) made->fieldsByName_[made->fields_[i].Name] = i;
  std::unique_lock lock(c.mu);
  auto [it, inserted] = c.entries.try_emplace(t, std::move(made));
  return *it->second;
}

// The record must be of a kind with fields and i must be in range; neither is checked. The field
// inherits the record's settable flag.
Value FieldAt(Value record, int i) {
  const FieldDesc& fd = record.type->fields[i];
  return Value{fd.type, static_cast<unsigned char*>(record.ptr) + fd.offset, record.settable};
}

namespace {
// Follows an index path, stepping through pointers to embedded records on the way. At a null
// pointer, Make decides between allocating the target and returning absent with false. The start
// value is not dereferenced, so callers pass the record itself, and a pointer in the final field
// is returned as a pointer.
template <bool Make>
std::pair<Value, bool> walk(Value v, const std::vector<int>& index) {
  for (size_t n = 0; n < index.size(); ++n) {
    if (n > 0 && v.kind() == Kind::Pointer && v.type->elem->kind == Kind::Record) {
      void* target = v.type->deref(v.ptr);
      if (!target) {
        if constexpr (!Make) return {Value{}, false};
        v.type->alloc(v.ptr);
        target = v.type->deref(v.ptr);
      }
      v = Value{v.type->elem, target, true};
    }
    v = FieldAt(v, index[n]);
  }
  return {v, true};
}
}  // namespace

std::pair<Value, bool> EncoderFieldByIndex(Value v, const std::vector<int>& index) { return walk<false>(v, index); }
Value DecoderFieldByIndex(Value v, const std::vector<int>& index) { return walk<true>(v, index).first; }

// Unwraps to the location a decoder should write, allocating null pointers on the way. For a
// pointer to a pointer to an int, a normal decode reaches the int, while decodingNull stops at the
// inner pointer so that it can be cleared.
Value Indirect(Value v, bool decodingNull) {
  while (true) {
    if (v.kind() == Kind::Any) {
      Value h = v.type->held(v.ptr);
      // A holder is entered only if it holds a non-null pointer. For a null, that pointer must
      // lead to another pointer; otherwise the holder itself is the location returned.
      if (h.kind() == Kind::Pointer && h.type->deref(h.ptr) &&
          (!decodingNull || h.type->elem->kind == Kind::Pointer)) {
        v = h;
        continue;
      }
    }
    if (v.kind() != Kind::Pointer) return v;
    if (decodingNull && v.settable && v.type->elem->kind != Kind::Pointer) return v;
    if (!v.type->deref(v.ptr)) v.type->alloc(v.ptr);
    v = Value{v.type->elem, v.type->deref(v.ptr), true};
  }
}

// Lists and maps are zero only when absent, so an empty but present list is not. An array is zero
// only at length 0, whatever its elements hold, and records are not zero. Negative zero counts as
// zero; NaN does not.
bool IsZeroValue(Value v) {
  switch (v.kind()) {
    case Kind::Absent: return true;
    case Kind::Bool: return !*static_cast<bool*>(v.ptr);
    case Kind::Int8: return *static_cast<std::int8_t*>(v.ptr) == 0;
    case Kind::Int16: return *static_cast<std::int16_t*>(v.ptr) == 0;
    case Kind::Int32: return *static_cast<std::int32_t*>(v.ptr) == 0;
    case Kind::Int64: return *static_cast<std::int64_t*>(v.ptr) == 0;
    case Kind::Int: return *static_cast<long long*>(v.ptr) == 0;
    case Kind::Uint8: return *static_cast<std::uint8_t*>(v.ptr) == 0;
    case Kind::Uint16: return *static_cast<std::uint16_t*>(v.ptr) == 0;
    case Kind::Uint32: return *static_cast<std::uint32_t*>(v.ptr) == 0;
    case Kind::Uint64: return *static_cast<std::uint64_t*>(v.ptr) == 0;
    case Kind::Uint: return *static_cast<unsigned long long*>(v.ptr) == 0;
    case Kind::Uintptr: return static_cast<Uintptr*>(v.ptr)->v == 0;
    case Kind::Float32: return *static_cast<float*>(v.ptr) == 0;
    case Kind::Float64: return *static_cast<double*>(v.ptr) == 0;
    case Kind::String:
      // Number shares the String kind but is stored as its own class, so it must be cast apart
      // from std::string.
      if (v.type->ref == Ref::Number) return static_cast<Number*>(v.ptr)->String().empty();
      return static_cast<std::string*>(v.ptr)->empty();
    case Kind::Array: return v.type->len == 0;
    case Kind::List:
    case Kind::Map: return !v.type->exists(v.ptr);
    case Kind::Pointer: return v.type->deref(v.ptr) == nullptr;
    case Kind::Any: return v.type->held(v.ptr).IsAbsent();
    default: return false;
  }
}

// A null pointer or an empty holder yields the absent value.
Value ValueElem(Value v) {
  while (true) {
    if (v.kind() == Kind::Pointer) {
      void* t = v.type->deref(v.ptr);
      if (!t) return {};
      v = Value{v.type->elem, t, true};
    } else if (v.kind() == Kind::Any) {
      v = v.type->held(v.ptr);
    } else {
      return v;
    }
  }
}

}  // namespace wexby::document::serde
