#include "internal/license/license.h"

namespace kestrix::license {

const MappingTable& LicenseMappings() {
  static const MappingTable t;
  return t;
}

const MappingTable& CustomMappings() {
  static const MappingTable t;
  return t;
}

const MappingTable& ExceptionMappings() {
  static const MappingTable t;
  return t;
}

License ExpressionNormalizer::Normalize(const packageurl::PackageURLPtr&, const std::vector<std::string>&) {
  return {};
}

ExpressionNormalizer NewDefaultExpressionNormalizer() {
  MappingTable ids = LicenseMappings();
  for (const auto& [k, v] : CustomMappings()) ids[k] = v;
  return ExpressionNormalizer(std::move(ids), ExceptionMappings());
}

}  // namespace kestrix::license
