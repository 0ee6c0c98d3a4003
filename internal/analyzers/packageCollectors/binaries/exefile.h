#pragma once
// An executable of the target opened for the executable collectors: random
// access for the format readers, a stream for searches and the hash.
#include <memory>
#include <optional>
#include <string>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/reader.h"
#include "internal/fileutils/knowndigests.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::packageCollectors::binaries {

class ExeFile {
 public:
  // Opens path through the target; the file is closed with the object.
  static Result<std::unique_ptr<ExeFile>> Open(artifacts::FS& files, const std::string& path);
  ~ExeFile();
  ExeFile(const ExeFile&) = delete;
  ExeFile& operator=(const ExeFile&) = delete;

  // Positioned reads over the whole file, shared with the readers.
  const std::shared_ptr<SizedReaderAt>& At() const { return at_; }
  artifacts::File& Stream() { return *file_; }
  // "SHA-256" and the lower-case hex digest of the whole file, read from its
  // start (or the sum the executable scanner kept of these contents).
  Result<sbomclient::Hash> SHA256();

 private:
  ExeFile(std::shared_ptr<artifacts::File> f, const FileInfo& info);
  std::shared_ptr<artifacts::File> file_;
  std::shared_ptr<SizedReaderAt> at_;
  std::optional<fileutils::ContentsKey> key_;
};

// The last element of a slash-separated path.
std::string BaseName(const std::string& path);

// The executable's own package: an "application" without version, with its
// hash; its source path goes before the analyzer properties.
proglang::Package ExecutablePackage(const std::string& path, const sbomclient::Hash& sha256);

}  // namespace kestrix::analyzers::packageCollectors::binaries
