/*
 * Defines the handles used to fill a query body and the sink it is written to. An Encoder owns the
 * map jointly with the handles made from it: start at Root, descend through objects and arrays,
 * set leaf values, then call Encode once. Handles can be copied freely, as copies write to the
 * same map.
 */
#pragma once
// Query-protocol request bodies: flat key=value pairs, nesting spelled out
// in the keys, written sorted by key at the end.
#include <cstdint>
#include <memory>
#include <string>

#include "wexby/encoding/httpbinding/encoder.h"
#include "wexby/io/reader.h"

namespace zel::protocol::query {

using wexby::transport::http::Values;
using kestrix::Error;

// Value returns both types by value, so they must be declared before it.
class Object;
class Array;

class Value {
 public:
  Value(std::shared_ptr<Values> v, std::string key, bool flat) : values_(std::move(v)), key_(std::move(key)), flat_(flat) {}
  void String(const std::string& s);
  void Integer(std::int32_t v);
  void Long(std::int64_t v);
  void Boolean(bool v) { String(v ? "true" : "false"); }
  Object ObjectOf();
  Array ArrayOf(const std::string& memberName);
  // A list written without the member segment (Item.1, Item.2).
  Array FlatArray();
  const std::string& Key() const { return key_; }

 private:
  std::shared_ptr<Values> values_;
  std::string key_;
  // Makes ArrayOf leave out the member segment. The root, Object::Key and Array::Next all pass
  // false.
  bool flat_;
};

class Object {
 public:
  Object(std::shared_ptr<Values> v, std::string prefix) : values_(std::move(v)), prefix_(std::move(prefix)) {}
  Value Key(const std::string& name);

 private:
  std::shared_ptr<Values> values_;
  std::string prefix_;
};

class Array {
 public:
  Array(std::shared_ptr<Values> v, std::string listKey, std::string prefix)
      : values_(std::move(v)), listKey_(std::move(listKey)), prefix_(std::move(prefix)) {}
  Value Next();

 private:
  std::shared_ptr<Values> values_;
  // listKey_ is where the empty-list placeholder sits; prefix_ is what the index is appended to,
  // as in Tags.member and then Tags.member.1.
  std::string listKey_, prefix_;
  // Last index handed out, starting from 1. It lives in this object, so take all elements from the
  // same Array and not from copies.
  std::int32_t size_ = 0;
};

// A sink for the body.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Error Write(const std::string& s) = 0;
};

class StringWriter : public Writer {
 public:
  Error Write(const std::string& s) override {
    out += s;
    return Error();
  }
  std::string out;
};

class Encoder {
 public:
  // root_ copies values_, which works because values_ is declared, and so initialised, before it.
  explicit Encoder(Writer& w) : values_(std::make_shared<Values>()), writer_(w), root_(values_, "", false) {}
  Value& Root() { return root_; }
  Error Encode();

 private:
  std::shared_ptr<Values> values_;
  // Held by reference: the writer must outlive the encoder.
  Writer& writer_;
  Value root_;
};

}  // namespace zel::protocol::query
