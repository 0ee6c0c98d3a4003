#pragma once
// Licence-expression normalisation: the free licence texts collectors attach
// to a package ('GPLv2+', 'MIT/X11', SPDX expressions, names found by the
// classifier) become one SPDX licence expression.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/error.h"
#include "internal/common/result.h"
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

// The error of a text that parsed only in part; the partial result is kept.
const Error& ErrUnexpectedCharacters();

class ExpressionNormalizer {
 public:
  ExpressionNormalizer(MappingTable licenseMap, MappingTable exceptionMap);
  // Shares tables that stay unchanged for the normaliser's life.
  ExpressionNormalizer(std::shared_ptr<const MappingTable> licenseMap,
                       std::shared_ptr<const MappingTable> exceptionMap);

  // One expression for all texts; purl serves only in log lines. Never fails.
  License Normalize(const packageurl::PackageURLPtr& purl, const std::vector<std::string>& texts);

  // One text: its expression, or an error (ErrUnexpectedCharacters comes
  // with the expression parsed so far). "UNKNOWN", what tools write for a
  // package that named none, is no licence: the empty expression.
  std::pair<std::string, Error> NormalizeText(const std::string& text);

 private:
  Result<std::string> parseCompoundExpression();
  Result<std::string> parseCompoundExpressionWithParentheses();
  Result<std::string> parseLogicalOperators();
  Result<std::string> parseSimpleExpression();
  Result<std::string> parseLicenseID();
  Result<std::string> parseAdditionExpression();
  std::vector<std::string> getTokensBeforeOperator();
  bool nextIs(const char* word) const;

  std::shared_ptr<const MappingTable> licenseMap_;
  std::shared_ptr<const MappingTable> exceptionMap_;
  std::vector<std::string> tokens_;
  std::size_t position_ = 0;
};

// A normaliser over the licence table overlaid by the custom table (a
// custom row wins) and the exception table.
ExpressionNormalizer NewDefaultExpressionNormalizer();

}  // namespace kestrix::license
