/*
 * Turns one executable file into packages: the file itself, qualified by the Rust compiler found
 * in it, and one cargo package for each crate of its dependency list. Parse is the entry the
 * collector calls for a path; it has ParseRustBinary gather the facts and RustBinaryPackages shape
 * them. The compiler version is searched in the raw bytes first and in the parsed executable only
 * when that gives nothing. A missing version or list merely leaves its field empty, whereas a file
 * that can't be opened or hashed yields no packages.
 */
#include "internal/analyzers/packageCollectors/binaries/rustBinaryCollector/rustBinaryCollector.h"

#include <re2/re2.h>

#include <cstdio>

#include "internal/analyzers/packageCollectors/binaries/exefile.h"
#include "internal/fileutils/fileutils.h"
#include "internal/logger/logger.h"
#include "internal/rustdeps/rustdeps.h"

namespace kestrix::analyzers::packageCollectors::binaries::rustBinaryCollector {

namespace {

// Compiled once, on first use; the initialisation of a local static is thread-safe, which the
// parallel workers need. At most one suffix is matched, without dots: "1.77.0-nightly" is kept
// whole, "1.77.0-beta.3" ends at "1.77.0-beta".
const RE2& versionRE() {
  static const RE2 re(R"(rustc version ([0-9]+\.[0-9]+\.[0-9]+(?:-[a-zA-Z0-9]+)?))");
  return re;
}

constexpr std::size_t kVersionPrefix = 14;  // "rustc version "

// The match still includes the words before the number, so "rustc version 1.63.0" is cut after 14
// characters to "1.63.0". No match gives an empty string.
std::string versionOf(const std::optional<std::string>& match) {
  return match && match->size() > kVersionPrefix ? match->substr(kVersionPrefix) : std::string();
}

std::string extractVersionFromContent(ExeFile& exe) {
  // The search reads from the stream's current position, so it is rewound to cover the whole file.
  if (auto pos = exe.Stream().Seek(0, SEEK_SET); !pos.ok()) return {};
  auto match = fileutils::FindMatch(exe.Stream(), versionRE());
  if (!match.ok()) {
    logger::Debugf("Rust version not found in content: %v", match.error());
    return {};
  }
  return versionOf(*match);
}

std::string extractVersionFromParsedExecutable(ExeFile& exe, const std::string& path) {
  auto parsed = fileutils::NewExeUtil(exe.At());
  if (!parsed.ok()) {
    logger::Debugf("Failed to parse executable file: %v - %v", path, parsed.error());
    return {};
  }
  auto match = fileutils::SearchSection(**parsed, ".comment", versionRE());
  if (!match.ok()) {
    logger::Debugf("Rust version not found in .comment section: %v", match.error());
    return {};
  }
  return versionOf(*match);
}

}  // namespace

std::vector<RustPackage> GetRustBinaryDependencies(const std::shared_ptr<SizedReaderAt>& r) {
  auto crates = rustdeps::ReadDependencyList(r);
  if (!crates.ok()) {
    logger::Debugf("failed to read the dependencies of the rust binary: %v", crates.error());
    return {};
  }
  std::vector<RustPackage> out;
  for (auto& c : *crates) out.push_back({std::move(c.Name), std::move(c.Version)});
  return out;
}

// Opening and hashing are the two steps whose errors are passed on; the steps between them log
// their failures and leave empty values.
Result<RustBinary> ParseRustBinary(artifacts::FS& files, const std::string& path) {
  ASSIGN_OR_RETURN(auto exe, ExeFile::Open(files, path));
  RustBinary bin;
  bin.Name = BaseName(path);
  bin.Path = path;
  bin.Version = extractVersionFromContent(*exe);
  if (bin.Version.empty()) bin.Version = extractVersionFromParsedExecutable(*exe, path);
  bin.Dependencies = GetRustBinaryDependencies(exe->At());
  ASSIGN_OR_RETURN(bin.SHA256, exe->SHA256());
  return bin;
}

std::vector<proglang::Package> RustBinaryPackages(const RustBinary& bin) {
  std::vector<proglang::Package> out;
  proglang::Package self = ExecutablePackage(bin.Path, bin.SHA256);
  // Without a compiler version the executable gets neither package URL type nor qualifier, but it
  // is still listed ahead of its crates.
  if (!bin.Version.empty()) {
    self.PurlType = "generic";
    self.Qualifiers = {{"rust_toolchain", bin.Version}};
  }
  out.push_back(std::move(self));
  for (const auto& c : bin.Dependencies) {
    proglang::Package p{.Name = c.Name, .Version = c.Version, .PurlType = "cargo"};
    p.SourcePathFirst = true;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<proglang::Package> Parse(artifacts::FS& files, const std::string& path, const proglang::Environment&) {
  auto bin = ParseRustBinary(files, path);
  if (!bin.ok()) {
    logger::Debugf("error processing file: %v - %v", path, bin.error());
    return {};
  }
  // Either sign is enough to call the file a Rust executable. With neither, nothing is reported,
  // not even the file itself.
  if (bin->Version.empty() && bin->Dependencies.empty()) return {};
  return RustBinaryPackages(*bin);
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  // Each executable is read whole for its hash: a tree with many of them
  // is read by a few workers.
  auto c = proglang::NewCollector("rust-binary", kTopic, Parse);
  c->ParseInParallel();
  return c;
}

}  // namespace kestrix::analyzers::packageCollectors::binaries::rustBinaryCollector
