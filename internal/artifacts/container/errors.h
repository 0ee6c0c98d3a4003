#pragma once
// Turning the failures of image loading and unpacking into the typed errors
// a run reports.
#include <string>
#include <vector>

#include "internal/common/error.h"

namespace kestrix::artifacts::container {

// An answer of a container registry: its list of diagnostics.
struct RegistryDiagnostic {
  std::string Code;
  std::string Message;
};

class RegistryResponseError : public ErrorBase {
 public:
  RegistryResponseError(std::string text, std::vector<RegistryDiagnostic> diagnostics)
      : text_(std::move(text)), Diagnostics(std::move(diagnostics)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;

 public:
  std::vector<RegistryDiagnostic> Diagnostics;
};

// A typed error: err itself when it is (or wraps) one; the type of a known
// registry code or message; else defaultType with defaultMessage.
Error convertToKestrixError(const Error& err, const std::string& defaultType, const std::string& defaultMessage);

}  // namespace kestrix::artifacts::container
