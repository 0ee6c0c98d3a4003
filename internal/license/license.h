#pragma once
// Licence-expression normalisation. This is a stand-in that keeps the
// interface callers use; it knows no licences and gives empty expressions.
#include <map>
#include <string>
#include <vector>

#include "internal/packageurl/packageurl.h"

namespace kestrix::license {

// One SPDX licence expression for a package; empty when none could be made.
struct License {
  std::string Expression;
  bool operator==(const License&) const = default;
};

// Identifier key to SPDX identifier.
using MappingTable = std::map<std::string, std::string>;

// The built-in tables, filled once at start-up.
const MappingTable& LicenseMappings();
const MappingTable& CustomMappings();
const MappingTable& ExceptionMappings();

class ExpressionNormalizer {
 public:
  ExpressionNormalizer(MappingTable licenseMap, MappingTable exceptionMap)
      : licenseMap_(std::move(licenseMap)), exceptionMap_(std::move(exceptionMap)) {}

  // One expression for all texts; purl serves only in log lines. Never fails.
  License Normalize(const packageurl::PackageURLPtr& purl, const std::vector<std::string>& texts);

 private:
  MappingTable licenseMap_;
  MappingTable exceptionMap_;
};

// A normaliser over the licence table overlaid by the custom table (a
// custom row wins) and the exception table.
ExpressionNormalizer NewDefaultExpressionNormalizer();

}  // namespace kestrix::license
