#pragma once
// The lazy JSON document that carries an SBOM to the service and the
// answer back, and the JSON writing and indenting both roads share.
#include <memory>
#include <string>

#include "internal/common/result.h"
#include "wexby/encoding/json/decoder.h"

namespace zel::service::quillanscan::document {

using wexby::encoding::json::JSONValue;

class Interface {
 public:
  virtual ~Interface() = default;
  virtual kestrix::Result<std::string> MarshalWexbyDocument() const = 0;
  // The document as a generic tree, numbers as their text.
  virtual kestrix::Error UnmarshalWexbyDocument(JSONValue* target) const = 0;

 private:
  friend bool IsInterface(const Interface* d);
  virtual void isWexbyDocument() const = 0;
};
using DocumentPtr = std::shared_ptr<const Interface>;

// Only this package's two kinds answer true; an absent document answers false.
bool IsInterface(const Interface* d);

// Request side: numbers go out as 64-bit floats, keys sorted, an empty key fails.
DocumentPtr NewLazyDocument(JSONValue v);
// Answer side: numbers exactly as received, <, > and & escaped.
DocumentPtr NewDocumentUnmarshaler(JSONValue v);

struct WriteOptions {
  bool NumbersAsFloat = false;  // else number texts are kept
  bool EscapeHTML = false;      // <, >, & as \u003c, \u003e, \u0026
  bool RejectEmptyKey = false;
};
kestrix::Error WriteValue(std::string& out, const JSONValue& v, const WriteOptions& o);

// Re-indents JSON text: no prefix, two blanks per level, tokens unchanged.
// Leading white space goes, trailing white space stays. With maxOut, an
// indented text longer than that is not made: ErrIndentTooLarge() instead.
kestrix::Result<std::string> Indent(const std::string& json, std::size_t maxOut = static_cast<std::size_t>(-1));
const kestrix::Error& ErrIndentTooLarge();
// The same text without white space outside strings (trailing white space stays).
std::string Compact(const std::string& json);

}  // namespace zel::service::quillanscan::document
