/*
 * Reads code, message and request id from an XML error reply. The body is loaded whole and
 * tokenized, and the children of the root are walked one by one. All decoders share a single
 * tokenizer, so each branch must consume its element up to the end tag before the loop asks for
 * the next. A failure at any point returns an error with a common prefix and no partial result.
 */
#include "zel-sdk-v2/zel/protocol/xml/error_utils.h"

#include "internal/common/format.h"
#include "wexby/encoding/xml/decoder.h"

namespace zel::protocol::xml {

namespace x = wexby::encoding::xml;

namespace {
// Text of a simple child element, skipping anything nested in it.
kestrix::Result<std::string> text(x::Tokenizer& t, const x::StartElement& e) {
  std::string out;
  // The start tag has already been consumed, so counting begins one level in and ends at the
  // matching end tag. For <Code>a<b>x</b>c</Code> the result is "ac".
  int depth = 1;
  while (depth > 0) {
    ASSIGN_OR_RETURN(auto tok, t.Next());
    if (std::holds_alternative<x::StartElement>(tok)) ++depth;
    else if (std::holds_alternative<x::EndElement>(tok)) --depth;
    else if (auto cd = std::get_if<x::CharData>(&tok); cd && depth == 1) out += cd->text;
  }
  (void)e;
  return out;
}
}  // namespace

kestrix::Result<ErrorComponents> GetErrorResponseComponents(wexby::io::Reader& body, bool noErrorWrapping) {
  auto all = wexby::io::ReadAll(body);
  if (!all) return kestrix::Errorf("error while deserializing xml error response: %w", all.error());
  x::Tokenizer t(*all);
  auto root = x::FetchRootElement(t);
  if (!root) {
    // An empty body gives empty components, not an error.
    if (root.error() == x::ErrEOF()) return ErrorComponents{};
    return kestrix::Errorf("error while deserializing xml error response: %w", root.error());
  }
  ErrorComponents out;
  auto fail = [](const kestrix::Error& e) -> kestrix::Result<ErrorComponents> {
    return kestrix::Errorf("error while deserializing xml error response: %w", e);
  };
  x::NodeDecoder rd = x::WrapNodeDecoder(t, *root);
  while (true) {
    auto n = rd.Token();
    if (!n) return fail(n.error());
    if (n->done) break;
    const std::string& name = n->elem.name.Local;
    // In the unwrapped form an Error element is not opened; it falls through to Skip, and its Code
    // and Message stay unread.
    if (!noErrorWrapping && name == "Error") {
      x::NodeDecoder ed = x::WrapNodeDecoder(t, n->elem);
      while (true) {
        auto m = ed.Token();
        if (!m) return fail(m.error());
        if (m->done) break;
        // Called for unwanted children too, since it also moves the tokenizer past them.
        auto v = text(t, m->elem);
        if (!v) return fail(v.error());
        if (m->elem.name.Local == "Code") out.Code = *v;
        else if (m->elem.name.Local == "Message") out.Message = *v;
      }
    } else if (name == "RequestId" || (noErrorWrapping && (name == "Code" || name == "Message"))) {
      auto v = text(t, n->elem);
      if (!v) return fail(v.error());
      if (name == "RequestId") out.RequestID = *v;
      else if (name == "Code") out.Code = *v;
      else out.Message = *v;
    } else if (kestrix::Error e = t.Skip()) {
      return fail(e);
    }
  }
  return out;
}

}  // namespace zel::protocol::xml
