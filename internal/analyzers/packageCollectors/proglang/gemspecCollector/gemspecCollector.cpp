/*
 * Walks the lines of a gem specification until name, version and licences are all found, or the
 * text ends. The opening line supplies the block variable, and only assignments through it count;
 * the first one found for each field wins. Parse makes one package of the result, or logs a
 * warning and gives none when a line is too long or the name or version is missing. Missing
 * licences are no error.
 */
#include "internal/analyzers/packageCollectors/proglang/gemspecCollector/gemspecCollector.h"

#include <re2/re2.h>

#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector {

namespace {

const RE2& specStart() {
  static const RE2 re(R"(^Gem::Specification\.new do \|(.*?)\|)");
  return re;
}
// The value ends at the next quote, so a ".freeze" after it is left out.
const RE2& namePattern() {
  static const RE2 re(R"(^\s*(\w+)\.name\s*=\s*(?:'|")(.*?)(?:'|"))");
  return re;
}
const RE2& versionPattern() {
  static const RE2 re(R"(^\s*(\w+)\.version\s*=\s*(?:'|")([\w.]+)(?:'|"))");
  return re;
}
const RE2& licenseLine() {
  static const RE2 re(R"(^\s*(\w+)\.licenses?\s*=\s*(?P<license_value>.+))");
  return re;
}
const RE2& licenseItem() {
  static const RE2 re(R"(['"](?P<license>[^'"]+)['"])");
  return re;
}

const Error& errLineTooLong() {
  static const Error e = Error::New("token too long");
  return e;
}

}  // namespace

Result<Gemspec> ParseGemspec(std::string_view text) {
  Gemspec g;
  std::string blockVar;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // The added one stands for the line end, so 65535 characters pass and 65536 fail. A carriage
    // return still counts here, as it is removed only afterwards.
    if (line.size() + 1 > kMaxLine) return errLineTooLong();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string receiver, value;
    // While blockVar is empty no assignment can count, because a matched receiver has at least one
    // character.
    if (blockVar.empty()) RE2::PartialMatch(line, specStart(), &blockVar);
    if (g.Name.empty() && RE2::PartialMatch(line, namePattern(), &receiver, &value) && receiver == blockVar) {
      g.Name = value;
    }
    if (g.Version.empty() && RE2::PartialMatch(line, versionPattern(), &receiver, &value) && receiver == blockVar) {
      g.Version = value;
    }
    if (g.Licenses.empty() && RE2::PartialMatch(line, licenseLine(), &receiver, &value) && receiver == blockVar) {
      // rest is a view into value and moves past each quoted item, so value must stay unchanged
      // during the loop.
      re2::StringPiece rest(value);
      std::string license;
      while (RE2::FindAndConsume(&rest, licenseItem(), &license)) g.Licenses.push_back(license);
    }
    // Stopping here keeps a later overlong line from being an error. A gem without licences is
    // read to its end, so there such a line still fails the whole file.
    if (!g.Name.empty() && !g.Version.empty() && !g.Licenses.empty()) break;
  }
  return g;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  auto spec = ParseGemspec(*text);
  if (!spec.ok()) {
    logger::Warnf("malformed ruby gemspec file at %s", path);
    return {};
  }
  if (spec->Name.empty() || spec->Version.empty()) {
    logger::Warnf(
        "unable to extract package name or version from ruby gemspec file at '%s'. Check that this is a well-formed "
        "gemspec file.",
        path);
    return {};
  }
  return {Package{.Name = spec->Name, .Version = spec->Version, .PurlType = "gem", .Licenses = ChoiceOfLicenses(spec->Licenses)}};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("ruby-gemspec", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::gemspecCollector
