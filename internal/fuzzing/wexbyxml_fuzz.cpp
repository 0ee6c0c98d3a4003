// libFuzzer target: any bytes through the cloud client stack's XML reader:
// every token, then the root element's children as the reply decoders walk
// them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wexby/encoding/xml/decoder.h"

namespace {

namespace xml = wexby::encoding::xml;

void walk(xml::NodeDecoder& node, int depth, int& budget) {
  while (--budget > 0) {
    auto next = node.Token();
    if (!next.ok() || next->done) return;
    if (depth < 8) {
      xml::NodeDecoder child(node.tokenizer(), next->elem);
      if (depth % 2 == 0) {
        walk(child, depth + 1, budget);
      } else {
        (void)child.Value();
      }
    } else if (node.tokenizer().Skip()) {
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string doc(reinterpret_cast<const char*>(data), size);
  {
    xml::Tokenizer t(doc);
    for (std::size_t i = 0; i <= size; ++i) {
      auto tok = t.Next();
      if (!tok.ok()) break;
      (void)xml::TokenKind(*tok);
      (void)xml::TokenText(*tok);
    }
  }
  xml::Tokenizer t(doc);
  auto root = xml::FetchRootElement(t);
  if (!root.ok()) return 0;
  xml::NodeDecoder node = xml::WrapNodeDecoder(t, *root);
  int budget = 10000;
  walk(node, 0, budget);
  return 0;
}
