/*
 * Checks host labels, and walks a table of three-slot nodes until a reference encodes a result
 * index.
 */
#include "wexby/endpoints/rules.h"

#include <cctype>
#include <cstdlib>

namespace wexby::endpoints {

namespace {
bool label(const std::string& s) {
  if (s.empty() || s.size() > 63) return false;
  // The ASCII test comes first because std::isalnum depends on the locale for higher bytes.
  for (unsigned char c : s)
    if (!(c < 0x80 && (std::isalnum(c) || c == '-'))) return false;
  return true;
}
}  // namespace

bool IsValidHostLabel(const std::string& text, bool allowSubDomains) {
  if (!allowSubDomains) return label(text);
  size_t p = 0;
  while (true) {
    size_t d = text.find('.', p);
    if (!label(text.substr(p, d == std::string::npos ? std::string::npos : d - p))) return false;
    if (d == std::string::npos) return true;
    p = d + 1;
  }
}

int Evaluate(const std::vector<std::int32_t>& nodes, std::int32_t ref, const std::function<bool(int)>& condition) {
  constexpr std::int32_t kResult = 100000000;
  while (ref < kResult) {
    if (ref == 1 || ref == -1) return 0;
    bool negated = ref < 0;
    size_t n = static_cast<size_t>(std::abs(ref));
    // Nodes count from 1, so ref 2 starts at slot 3: condition, next if true, next if false. A
    // negative ref swaps the two branches.
    size_t base = 3 * (n - 1);
    bool c = condition(nodes[base]);
    ref = (c != negated) ? nodes[base + 1] : nodes[base + 2];
  }
  return ref - kResult;
}

}  // namespace wexby::endpoints
