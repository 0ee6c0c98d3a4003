/*
 * Turns the metadata file of one installed distribution into at most one package. Parse opens a
 * regular file and hands it to parsePythonPKG, which cuts a fixed buffer into lines and feeds them
 * to takeLine until that reports it has enough. Headers gathered before a read failure still
 * count, so a package can come out of a file that was read in part.
 */
#include "internal/analyzers/packageCollectors/proglang/pythonPkgCollector/pythonPkgCollector.h"

#include <algorithm>
#include <array>

#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector {

namespace {

constexpr std::size_t kBufSize = 4096;

// "2.1" -> 201; 0 for a text that is no such version.
int metadataVersion(std::string_view v) {
  auto dot = v.find('.');
  // One to three digits on either side of the dot, which keeps both sums far from overflowing an
  // int.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= v.size() || dot > 3 || v.size() - dot > 4) return 0;
  int major = 0, minor = 0;
  for (char c : v.substr(0, dot)) {
    if (c < '0' || c > '9') return 0;
    major = major * 10 + (c - '0');
  }
  for (char c : v.substr(dot + 1)) {
    if (c < '0' || c > '9') return 0;
    minor = minor * 10 + (c - '0');
  }
  // The cap keeps a large minor inside its major: "2.150" gives 299, still below 300 for "3.0".
  return major * 100 + std::min(minor, 99);
}

// Returns true once name, version and licence are all known, or at the
// blank line that ends the headers: the description body after it may hold
// lines that look like headers and must not override them.
bool takeLine(std::string_view line, Metadata& md) {
  if (line.empty()) return true;
  if (line.starts_with("Name: ")) {
    md.Name = line.substr(6);
  } else if (line.starts_with("Version: ")) {
    md.Version = line.substr(9);
  } else if (line.starts_with("License: ")) {
    md.License = line.substr(9);
  } else if (line.starts_with("License-Expression: ")) {
    md.LicenseExpression = strutils::Trim(line.substr(20));
  } else if (line.starts_with("Metadata-Version: ")) {
    md.MetadataVersion = metadataVersion(strutils::Trim(line.substr(18)));
  }
  // A licence seen first does not end the reading, since the header order is not relied on.
  if (md.Name.empty() || md.Version.empty()) return false;
  if (!md.LicenseExpression.empty()) return true;
  // From 2.4 on a "License-Expression:" may still follow "License:".
  return !md.License.empty() && md.MetadataVersion > 0 && md.MetadataVersion < 204;
}

}  // namespace

Metadata parsePythonPKG(artifacts::File& file) {
  Metadata md;
  std::array<char, kBufSize> buf;
  std::size_t have = 0;
  bool eof = false;
  while (true) {
    std::string_view view(buf.data(), have);
    auto nl = view.find('\n');
    // A line is ready at a newline, when the buffer is full without one, or when the input has
    // ended with bytes left over.
    if (nl != std::string_view::npos || have == kBufSize || (eof && have > 0)) {
      std::size_t used = nl != std::string_view::npos ? nl + 1 : have;
      std::string_view line = view.substr(0, nl != std::string_view::npos ? nl : have);
      // With the "\r" gone, a blank line in a CRLF file is empty too and ends the headers.
      if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      bool done = takeLine(line, md);
      // The unread rest moves to the front so that the next read can append to it.
      std::copy(buf.begin() + used, buf.begin() + have, buf.begin());
      have -= used;
      if (done) break;
      continue;
    }
    if (eof) break;
    // There is room for at least one byte here: a full buffer was taken as a line above.
    auto n = file.Read(buf.data() + have, kBufSize - have);
    // The end goes back through the loop, so a last line without a newline is still taken.
    if (!n.ok() && n.error().Is(ErrEOF())) {
      eof = true;
      continue;
    }
    if (!n.ok()) {
      logger::Warn("failed to read package data: " + n.error().Message());
      break;
    }
    if (*n == 0) eof = true;
    have += *n;
  }
  return md;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto info = files.Stat(path);
  if (!info.ok()) {
    logger::Debug(info.error());
    return {};
  }
  if (!info->IsRegular()) return {};
  auto file = files.Open(path);
  if (!file.ok()) {
    logger::Debug(file.error());
    return {};
  }
  Metadata md = parsePythonPKG(**file);
  // Opened for reading and read already: a failed close loses nothing.
  (void)(*file)->Close();
  // A package needs both; a file that lacks one yields nothing and no log line.
  if (md.Name.empty() || md.Version.empty()) return {};
  Package p{.Name = md.Name, .Version = md.Version, .PurlType = "pypi"};
  // Name keeps the header's text as read, while the URL name is trimmed as well as lower-cased.
  p.PurlName = python::PurlName(strutils::Trim(md.Name));
  p.Licenses.push_back(md.LicenseExpression.empty() ? md.License : md.LicenseExpression);
  return {std::move(p)};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-pkg", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::pythonPkgCollector
