/*
 * Implements the two document kinds and the JSON text functions. Both kinds hold a parsed value
 * and produce text through the recursive WriteValue, differing only in the options they pass.
 * Compact and Indent work on text instead: they copy tokens as they stand and change only the
 * white space around them.
 */
#include "zel-sdk-v2/service/quillanscan/internal/document/document.h"

#include <algorithm>
#include <cstdlib>

#include "wexby/document/document.h"
#include "wexby/encoding/float.h"
#include "wexby/encoding/json/writer.h"

namespace zel::service::quillanscan::document {

using kestrix::Error;
namespace wj = wexby::encoding::json;

bool IsInterface(const Interface* d) {
  if (!d) return false;
  // Both classes here implement this with an empty body, so the null test above decides the
  // answer.
  d->isWexbyDocument();
  return true;
}

namespace {

void escapeHTML(std::string& out, const std::string& s) {
  std::string tmp;
  wj::EscapeString(tmp, s);
  for (char c : tmp) {
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else out += c;
  }
}

class documentMarshaler : public Interface {
 public:
  explicit documentMarshaler(JSONValue v) : v_(std::move(v)) {}
  kestrix::Result<std::string> MarshalWexbyDocument() const override {
    std::string out;
    // The flags are, in order, NumbersAsFloat, EscapeHTML and RejectEmptyKey.
    RETURN_IF_ERROR(WriteValue(out, v_, {true, false, true}));
    return out;
  }
  Error UnmarshalWexbyDocument(JSONValue* target) const override {
    if (!target) return Error::New("unmarshal failed, document target must be a present reference");
    // Going through the text gives the target the numbers in the form in which they are sent, and
    // makes an empty key fail here too. The target is assigned last, so a failure leaves it as it
    // was.
    ASSIGN_OR_RETURN(auto bytes, MarshalWexbyDocument());
    auto v = wj::Parse(bytes);
    RETURN_IF_ERROR(v);
    *target = *v;
    return Error();
  }

 private:
  void isWexbyDocument() const override {}
  JSONValue v_;
};

class documentUnmarshaler : public Interface {
 public:
  explicit documentUnmarshaler(JSONValue v) : v_(std::move(v)) {}
  kestrix::Result<std::string> MarshalWexbyDocument() const override {
    std::string out;
    RETURN_IF_ERROR(WriteValue(out, v_, {false, true, false}));
    return out;
  }
  Error UnmarshalWexbyDocument(JSONValue* target) const override {
    if (!target) return Error::New("unmarshal failed, document target must be a present reference");
    *target = v_;
    return Error();
  }

 private:
  void isWexbyDocument() const override {}
  JSONValue v_;
};

}  // namespace

DocumentPtr NewLazyDocument(JSONValue v) { return std::make_shared<documentMarshaler>(std::move(v)); }
DocumentPtr NewDocumentUnmarshaler(JSONValue v) { return std::make_shared<documentUnmarshaler>(std::move(v)); }

// Appends to out and calls itself for nested values. After an error out may hold half a value, so
// callers must drop it, as both document classes do.
Error WriteValue(std::string& out, const JSONValue& v, const WriteOptions& o) {
  if (v.IsNull()) {
    out += "null";
  } else if (auto b = std::get_if<bool>(&v.v)) {
    out += *b ? "true" : "false";
  } else if (auto n = std::get_if<wj::NumberText>(&v.v)) {
    if (!o.NumbersAsFloat) {
      out += n->text;
    } else {
      // Going through a double can change large integers: 9007199254740993 reaches EncodeFloat as
      // 9007199254740992. The answer side keeps the number's text to avoid this.
      return wexby::encoding::EncodeFloat(out, std::strtod(n->text.c_str(), nullptr), 64);
    }
  } else if (auto d = std::get_if<double>(&v.v)) {
    return wexby::encoding::EncodeFloat(out, *d, 64);
  } else if (auto s = v.Str()) {
    if (o.EscapeHTML) escapeHTML(out, *s);
    else wj::EscapeString(out, *s);
  } else if (auto a = v.Arr()) {
    out += '[';
    for (size_t i = 0; i < a->size(); ++i) {
      if (i) out += ',';
      RETURN_IF_ERROR(WriteValue(out, (*a)[i], o));
    }
    out += ']';
  } else if (auto obj = v.Obj()) {
    out += '{';
    bool first = true;
    for (const auto& [k, val] : *obj) {
      if (o.RejectEmptyKey && k.empty()) return Error::Make<wexby::document::InvalidMarshalError>("map key cannot be empty");
      if (!first) out += ',';
      first = false;
      if (o.EscapeHTML) escapeHTML(out, k);
      else wj::EscapeString(out, k);
      out += ':';
      RETURN_IF_ERROR(WriteValue(out, val, o));
    }
    out += '}';
  }
  return Error();
}

// One shared error value, so a caller can tell this case from a parse error.
const kestrix::Error& ErrIndentTooLarge() {
  static const kestrix::Error e = kestrix::Error::New("the indented text would be too large");
  return e;
}

// Does not check the JSON. For example, { "a b" : 1 } becomes {"a b":1}, with the blank inside the
// string kept.
std::string Compact(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  size_t end = json.find_last_not_of(" \t\n\r");
  end = end == std::string::npos ? 0 : end + 1;
  for (size_t i = 0; i < end; ++i) {
    char c = json[i];
    if (c == '"') {
      // A backslash skips the character after it, so the escaped quote in "a\"b" does not end the
      // string.
      size_t j = i + 1;
      while (j < json.size() && json[j] != '"') j += json[j] == '\\' ? 2 : 1;
      out.append(json, i, std::min(j, json.size() - 1) - i + 1);
      i = j;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out += c;
  }
  out.append(json, end, std::string::npos);
  return out;
}

kestrix::Result<std::string> Indent(const std::string& json, std::size_t maxOut) {
  // Checked first so a broken answer fails with the reader's own error.
  RETURN_IF_ERROR(wj::Parse(json));
  std::string out;
  int depth = 0;
  bool needIndent = false;
  bool tooLarge = false;
  // Tests the size before appending, so deep nesting cannot build a long run of blanks past the
  // limit. A lambda cannot return from Indent, so it sets a flag that the main loop checks on its
  // next turn.
  auto newline = [&] {
    if (out.size() + 1 + static_cast<size_t>(depth) * 2 > maxOut) {
      tooLarge = true;
      return;
    }
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  };
  size_t i = 0;
  while (i < json.size() && (json[i] == ' ' || json[i] == '\t' || json[i] == '\n' || json[i] == '\r')) ++i;
  for (; i < json.size(); ++i) {
    if (tooLarge || out.size() > maxOut) return ErrIndentTooLarge();
    char c = json[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (depth == 0) out += c;
      continue;
    }
    // The level rises only when the first token after an opening bracket arrives, since only then
    // is it known that the bracket is not empty. So [] stays [], while [1] puts the 1 on its own
    // line, two blanks in.
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      ++depth;
      newline();
    }
    if (c == '"') {
      // Strings are copied whole, so commas, colons and brackets inside them cause no line breaks.
      // The parse above ensures that the closing quote exists.
      size_t j = i + 1;
      while (j < json.size() && json[j] != '"') j += json[j] == '\\' ? 2 : 1;
      out.append(json, i, j - i + 1);
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        out += c;
        needIndent = true;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        if (needIndent) {
          needIndent = false;  // empty object or array stays on one line
        } else {
          --depth;
          newline();
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  // The last token is added after the loop's final check, so the size is tested again. {"a":1}
  // indents to 12 characters: a maxOut of 12 passes, and 11 fails only here, on the closing brace.
  if (tooLarge || out.size() > maxOut) return ErrIndentTooLarge();
  return out;
}

}  // namespace zel::service::quillanscan::document
