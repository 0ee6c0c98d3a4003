/*
 * Keeps the auth options in a property set under one file-local key and reads them back as a copy,
 * or nullopt when absent.
 */
#include "wexby/auth/identity.h"

namespace wexby::auth {

namespace {
const char* const kAuthOptionsKey = "wexby/auth.authOptions";
}

void SetAuthOptions(Properties& props, std::vector<Option> options) { props.Set(kAuthOptionsKey, std::move(options)); }

std::optional<std::vector<Option>> GetAuthOptions(const Properties& props) {
  if (auto p = props.GetAs<std::vector<Option>>(kAuthOptionsKey)) return *p;
  return std::nullopt;
}

}  // namespace wexby::auth
