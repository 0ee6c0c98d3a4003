#pragma once
// The arrays generated at build time from internal/license/data.
#include <cstddef>

namespace kestrix::license::tables {

struct MappingRow {
  const char* Key;
  const char* Value;
};
struct CorpusText {
  const char* ID;  // SPDX identifier
  const char* Text;
};

extern const MappingRow kLicenseRows[];
extern const std::size_t kLicenseRowsCount;
extern const MappingRow kExceptionRows[];
extern const std::size_t kExceptionRowsCount;
extern const MappingRow kCustomRows[];
extern const std::size_t kCustomRowsCount;
extern const CorpusText kCorpus[];
extern const std::size_t kCorpusCount;

}  // namespace kestrix::license::tables
