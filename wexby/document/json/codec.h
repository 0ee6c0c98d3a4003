#pragma once
// Free-form JSON documents to and from described values: the encoder writes
// any described value through the JSON writer; the decoder fills a typed
// target from a JSON tree whose numbers stay text.
#include <string>

#include "internal/common/result.h"
#include "wexby/document/internal/serde/serde.h"
#include "wexby/encoding/json/decoder.h"

namespace wexby::document::json {

class Encoder {
 public:
  // Empty bytes when nothing was written or on failure.
  kestrix::Result<std::string> Encode(serde::Value v) const;
  template <class T>
  kestrix::Result<std::string> Encode(T& v) const {
    return Encode(serde::ValueOf(v));
  }
};

class Decoder {
 public:
  // target must be a non-null pointer value (serde::Ptr) or the address of
  // a described value; a null target is refused.
  kestrix::Error DecodeJSONInterface(const encoding::json::JSONValue& input, serde::Value target) const;
  template <class T>
  kestrix::Error DecodeJSONInterface(const encoding::json::JSONValue& input, T* target) const {
    if (!target) return DecodeJSONInterface(input, serde::Value{serde::TypeFor<serde::Ptr<T>>(), nullptr, false});
    return DecodeInto(input, serde::ValueOf(*target));
  }
  // Decodes into the value target refers to (the non-null pointer case).
  kestrix::Error DecodeInto(const encoding::json::JSONValue& input, serde::Value target) const;
};

}  // namespace wexby::document::json
