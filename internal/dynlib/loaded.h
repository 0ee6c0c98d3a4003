#pragma once
// For tests: where the process has loaded objects of this soname from (one
// path per copy), matched by file name.
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace kestrix::dynlib {

inline std::vector<std::string> LoadedPaths(const char* soname) {
  struct Found {
    const char* soname;
    std::vector<std::string> paths;
  } found{soname, {}};
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) {
        auto* f = static_cast<Found*>(data);
        const char* slash = std::strrchr(info->dlpi_name, '/');
        if (std::strcmp(slash ? slash + 1 : info->dlpi_name, f->soname) == 0) f->paths.emplace_back(info->dlpi_name);
        return 0;
      },
      &found);
  return found.paths;
}

inline int LoadedCopies(const char* soname) { return static_cast<int>(LoadedPaths(soname).size()); }

}  // namespace kestrix::dynlib
