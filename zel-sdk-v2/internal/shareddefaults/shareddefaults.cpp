/*
 * Looks up the user's home directory, treating an empty HOME as unset and falling back to the real
 * user id's account.
 */
#include "zel-sdk-v2/internal/shareddefaults/shareddefaults.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace zel::internal::shareddefaults {

std::string UserHomeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "";
}

}  // namespace zel::internal::shareddefaults
