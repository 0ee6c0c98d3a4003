#pragma once
// Functions the endpoint rules of the service clients share: the host-label
// check and the evaluator of the compiled decision tables.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wexby::endpoints {

bool IsValidHostLabel(const std::string& text, bool allowSubDomains);
// The result index, 0 when no rule matched.
int Evaluate(const std::vector<std::int32_t>& nodes, std::int32_t root, const std::function<bool(int)>& condition);

}  // namespace wexby::endpoints
