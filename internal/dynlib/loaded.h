#pragma once
// For tests: how many objects of this soname the process has loaded (by
// file name, whatever directory it came from).
#include <link.h>

#include <cstring>

namespace kestrix::dynlib {

inline int LoadedCopies(const char* soname) {
  struct Count {
    const char* soname;
    int n = 0;
  } count{soname};
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto* c = static_cast<Count*>(data);
        const char* slash = std::strrchr(info->dlpi_name, '/');
        if (std::strcmp(slash ? slash + 1 : info->dlpi_name, c->soname) == 0) ++c->n;
        return 0;
      },
      &count);
  return count.n;
}

}  // namespace kestrix::dynlib
