#pragma once
#include <string>

namespace zel::internal::shareddefaults {

// HOME when set, else the account database's home directory, else "".
std::string UserHomeDir();

}  // namespace zel::internal::shareddefaults
