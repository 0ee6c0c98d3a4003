/*
 * Opens an executable through the target once and lets positioned reads, stream reads and the hash
 * share that one handle. The size and the contents key both come from the Stat made in Open.
 */
#include "internal/analyzers/packageCollectors/binaries/exefile.h"

#include <cstdio>
#include <vector>

#include "internal/common/hash.h"

namespace kestrix::analyzers::packageCollectors::binaries {

// The members are set in the order they are declared, so file_ already holds the file when at_ is
// built from it; f is empty by then.
ExeFile::ExeFile(std::shared_ptr<artifacts::File> f, const FileInfo& info)
    : file_(std::move(f)),
      at_(std::make_shared<ReaderAtOf<artifacts::File>>(file_, info.Size)),
      key_(fileutils::ContentsKeyOf(info)) {}

// A copy of the At() pointer that outlives this object is left with a closed file.
ExeFile::~ExeFile() {
  if (file_) (void)file_->Close();
}

Result<std::unique_ptr<ExeFile>> ExeFile::Open(artifacts::FS& files, const std::string& path) {
  ASSIGN_OR_RETURN(std::unique_ptr<artifacts::File> f, files.Open(path));
  std::shared_ptr<artifacts::File> shared(std::move(f));
  auto info = shared->Stat();
  // No ExeFile owns the file yet, so no destructor would close it on this path.
  if (!info.ok()) {
    (void)shared->Close();
    return info.error();
  }
  return std::unique_ptr<ExeFile>(new ExeFile(std::move(shared), *info));
}

Result<sbomclient::Hash> ExeFile::SHA256() {
  if (key_) {
    if (auto known = fileutils::KnownSHA256(*key_)) return sbomclient::Hash{"SHA-256", std::move(*known)};
  }
  // Earlier reads may have left the stream anywhere, and a hash begun there would miss the front
  // of the file. Afterwards the stream stands at the end, so a later user of Stream() has to seek
  // first.
  RETURN_IF_ERROR(file_->Seek(0, SEEK_SET));
  Hasher h(HashAlgorithm::SHA256);
  std::vector<char> buf(1 << 16);
  while (true) {
    ASSIGN_OR_RETURN(std::size_t n, file_->Read(buf.data(), buf.size()));
    if (n == 0) break;
    h.Update(std::string_view(buf.data(), n));
  }
  return sbomclient::Hash{"SHA-256", Hex(h.Sum())};
}

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

proglang::Package ExecutablePackage(const std::string& path, const sbomclient::Hash& sha256) {
  proglang::Package p{.Name = BaseName(path), .Hashes = {sha256}, .Type = "application"};
  p.SourcePathFirst = true;
  return p;
}

}  // namespace kestrix::analyzers::packageCollectors::binaries
