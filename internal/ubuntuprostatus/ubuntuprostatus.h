#pragma once
// Whether an Ubuntu target is attached to an Ubuntu Pro subscription with
// the "esm-infra" service enabled, read from the target's status file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/common/result.h"

namespace kestrix::ubuntuprostatus {

// What the probe reads through.
class UbuntuProSystemFS {
 public:
  virtual ~UbuntuProSystemFS() = default;
  virtual Result<std::unique_ptr<artifacts::File>> Open(const std::string& path) = 0;
};

struct service {
  std::string Name;         // "name"
  std::string Status;       // "status"
  std::string Entitled;     // "entitled"
  std::string Description;  // "description"
};

struct statusFile {
  std::string SchemaVersion;      // "_schema_version"
  std::string Version;            // "version"
  bool Attached = false;          // "attached"
  std::vector<service> Services;  // "services"
  std::string Expires;            // "expires"
};

// One JSON value from the front of the content.
Result<statusFile> decodeStatusFile(const std::string& content);

class UbuntuProStatusRetriever {
 public:
  explicit UbuntuProStatusRetriever(std::shared_ptr<UbuntuProSystemFS> fsys) : fsys_(std::move(fsys)) {}
  // Attached with "esm-infra" enabled; an unreadable or malformed status
  // file gives its error and false.
  Result<bool> IsProSubscription() const;

 private:
  std::shared_ptr<UbuntuProSystemFS> fsys_;
};

// fsys must outlive the retriever.
UbuntuProStatusRetriever NewUbuntuProStatusRetriever(UbuntuProSystemFS& fsys);
// Reads through an artifact's file view (Open only), which must outlive the retriever.
UbuntuProStatusRetriever NewUbuntuProStatusRetriever(artifacts::FS& fsys);

// The OS name contains "Ubuntu".
bool IsUbuntuDistribution(const std::string& osName);

}  // namespace kestrix::ubuntuprostatus
