/*
 * Turns JSON text into a Json tree and copies parts of that tree into typed fields. Both Parse
 * overloads feed the library's event parser into a builder that counts open containers and stops
 * at the nesting bound; one builder keeps the whole tree, the other asks a Shape at each key
 * whether to keep or skip the value. Find and the Decode overloads then work on the finished tree
 * and can't tell which way it was parsed. Failures come back as Error values, and library
 * exceptions raised while parsing are caught in Parse.
 */
#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"

#include <limits>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::jsonfields {

namespace {

// Signed, unsigned and floating numbers all fall to the default, so 3 and 3.5 are both called
// number in an error.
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

// The library's own builder, refusing a document nested past the bound
// before it is built (the parser itself keeps no stack of its own).
class boundedBuilder {
 public:
  explicit boundedBuilder(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& k) { return dom_.key(k); }
  // deeper() runs first, so a container past the bound is not handed to dom_; returning false
  // makes the parser stop.
  bool start_object(std::size_t n) { return deeper() && dom_.start_object(n); }
  bool start_array(std::size_t n) { return deeper() && dom_.start_array(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Keeps the parser's message for Parse to return; false ends the parse without an exception.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = Error::New(ex.what());
    return false;
  }

  Error error;

 private:
  // Counts the container about to open. With kMaxDepth already open, the next one brings depth_ to
  // kMaxDepth + 1 and is refused. The end events count back down, so siblings don't add up.
  bool deeper() {
    if (++depth_ <= nesting::kMaxDepth) return true;
    error = nesting::ErrTooDeep();
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
};

// Builds the document from parser events like the library's own builder,
// leaving out whatever the shape skips.
class shapedBuilder {
 public:
  explicit shapedBuilder(const Shape& top) : top_(top) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) {
    // A skipped text stays in the parser's buffer, which keeps its room.
    if (skip_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    // Moving takes the text out of the parser's buffer, which is why the skip tests come first.
    return put(Json(std::move(v)));
  }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    if (skip_ > 0) return true;
    // With skip_ at zero the innermost open container is on the stack, and a key event means that
    // it is an object.
    const Frame& f = stack_.back();
    const Shape* s = f.shape->Member(k);
    if (s == nullptr) {
      skipNext_ = true;
      return true;
    }
    // A repeated key overwrites, as in the whole document.
    auto& members = f.value->get_ref<Json::object_t&>();
    // The slot starts as null and store() fills it when the value arrives. Map nodes don't move,
    // so the pointer holds until then.
    slot_ = &members.insert_or_assign(std::move(k), Json()).first->second;
    slotShape_ = s;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = Error::New(ex.what());
    return false;
  }

  Json root;
  Error error;

 private:
  struct Frame {
    Json* value;
    const Shape* shape;
  };

  // Stores v where the parser stands; null (and the next value no longer
  // skipped) when it falls in a skipped part.
  Json* store(Json&& v, const Shape*& shape) {
    if (skip_ > 0) return nullptr;
    if (skipNext_) {
      skipNext_ = false;
      return nullptr;
    }
    // Nothing is open, so this is the top-level value.
    if (stack_.empty()) {
      root = std::move(v);
      shape = &top_;
      return &root;
    }
    const Frame& f = stack_.back();
    if (f.value->is_array()) {
      auto& items = f.value->get_ref<Json::array_t&>();
      // Growing the array may move its elements, but no frame points at them now: an element that
      // was a container is closed and popped before its next sibling arrives.
      items.push_back(std::move(v));
      shape = f.shape;
      return &items.back();
    }
    *slot_ = std::move(v);
    // The shape isn't checked against the value's type: a number where an object is expected is
    // still stored, and fails later in Decode.
    shape = slotShape_;
    return slot_;
  }

  bool put(Json&& v) {
    const Shape* unused = nullptr;
    store(std::move(v), unused);
    return true;
  }

  bool open(Json::value_t type) {
    // Skipped parts count too: the bound is the document's.
    if (++depth_ > nesting::kMaxDepth) {
      error = nesting::ErrTooDeep();
      return false;
    }
    // For a skipped member holding [[1]], the first bracket clears skipNext_ and sets skip_ to 1,
    // the second makes it 2, the 1 is dropped by store(), and the two closings bring it back to 0.
    if (skip_ > 0 || skipNext_) {
      skipNext_ = false;
      ++skip_;
      return true;
    }
    const Shape* s = nullptr;
    Json* v = store(Json(type), s);
    // v is not null here, as the skipped cases returned above.
    stack_.push_back({v, s});
    return true;
  }

  bool close() {
    --depth_;
    // A skipped container pushed no frame, so only the counts go down.
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  // Held by reference, with frames pointing into it: the shape must outlive the builder.
  const Shape& top_;
  std::vector<Frame> stack_;
  Json* slot_ = nullptr;
  const Shape* slotShape_ = nullptr;
  int skip_ = 0;          // depth inside a skipped object or array
  int depth_ = 0;         // open objects and arrays
  bool skipNext_ = false;  // the next value belongs to a skipped member
};

}  // namespace

Shape Shape::Whole() {
  Shape s;
  s.whole_ = true;
  return s;
}

Shape Shape::Fields(std::vector<std::pair<std::string, Shape>> fields) {
  Shape s;
  s.fields_ = std::move(fields);
  return s;
}

Shape Shape::EachMember(Shape member) {
  Shape s;
  s.each_.push_back(std::move(member));
  return s;
}

// With the fields version and dev, the key VERSION gets version's shape and resolved gets null.
// The result points into this shape, so it is valid only as long as the shape is.
const Shape* Shape::Member(std::string_view key) const {
  if (whole_) return this;
  if (!each_.empty()) return &each_.front();
  for (const auto& [name, shape] : fields_) {
    if (strutils::EqualFold(name, key)) return &shape;
  }
  return nullptr;
}

Result<Json> Parse(std::string_view text, const Shape& shape) {
  shapedBuilder b(shape);
  bool ok = false;
  try {
    // Text left over after the value, as in {} x, also makes this fail.
    ok = Json::sax_parse(text.begin(), text.end(), &b);
  } catch (const Json::exception& e) {
    return Error::New(e.what());
  }
  if (!ok) return b.error ? b.error : Error::New("malformed JSON");
  // root is a member of b, so without the move the tree would be copied.
  return std::move(b.root);
}

Result<Json> Parse(std::string_view text) {
  Json root;
  boundedBuilder b(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &b);
  } catch (const Json::exception& e) {
    return Error::New(e.what());
  }
  if (!ok) return b.error ? b.error : Error::New("malformed JSON");
  return root;
}

// The fallback scans in the map's key order, not the document's: with VERSION and Version both
// present, a search for version finds VERSION, since E sorts before e.
const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto& members = obj.get_ref<const Json::object_t&>();
  if (auto it = members.find(std::string(key)); it != members.end()) return &it->second;
  for (const auto& [k, v] : members) {
    if (strutils::EqualFold(k, key)) return &v;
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
  // The parser stores a non-negative integer as unsigned, so the upper limit needs its own test:
  // 9223372036854775808 is one past the largest int64 and would turn negative if converted.
  if (v.is_number_integer() && !(v.is_number_unsigned() &&
                                 v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
    out = v.get<std::int64_t>();
    return {};
  }
  return TypeError(v, "integer");
}

Error Decode(const Json& v, int& out) {
  // Starts from out, so that a null, which leaves wide alone, ends up writing the old value back.
  std::int64_t wide = out;
  RETURN_IF_ERROR(Decode(v, wide));
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return TypeError(v, "int");
  }
  out = static_cast<int>(wide);
  return {};
}

// Unlike the overloads above, this one copies a null as well.
Error Decode(const Json& v, Json& out) {
  out = v;
  return {};
}

}  // namespace kestrix::analyzers::packageCollectors::jsonfields
