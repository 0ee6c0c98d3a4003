/*
 * Reads the package table of a Cargo manifest and reports the crate it describes, at most one per
 * file. Parse loads the text, parseCargoTOML turns it into a CargoConfig or an error, and Parse
 * then drops results that lack a name or version.
 */
#include "internal/analyzers/packageCollectors/proglang/cargotomlCollector/cargotomlCollector.h"

#include <sstream>
#include <toml++/toml.h>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::cargotomlCollector {

namespace {

// A missing key is no error and leaves out as it was, so absent fields stay empty. A value of
// another type is an error: version = 1 is an integer, not a text.
Error decodeText(const toml::table& t, const char* key, std::string& out) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return {};
  if (!n->is_string()) {
    std::ostringstream type;
    type << n->type();
    return Errorf("toml: cannot decode %s of type %s into a text", key, type.str());
  }
  out = n->as_string()->get();
  return {};
}

}  // namespace

Result<CargoConfig> parseCargoTOML(std::string_view bytes) {
  CargoConfig cfg;
  // Tables nested through dotted keys are built, and freed, recursively.
  RETURN_IF_ERROR(nesting::CheckTOML(bytes)) << "failed to parse TOML";
  try {
    toml::table doc = toml::parse(bytes);
    const toml::node* pkg = doc.get("package");
    // A manifest without a package table is valid and gives an empty config, which Parse later
    // turns into no package.
    if (pkg != nullptr) {
      const toml::table* t = pkg->as_table();
      if (t == nullptr) return Errorf("failed to parse TOML: %w", Error::New("toml: cannot decode package: not a table"));
      for (auto [key, field] : {std::pair{"name", &cfg.Package.Name}, std::pair{"version", &cfg.Package.Version},
                                std::pair{"license", &cfg.Package.License}}) {
        RETURN_IF_ERROR(decodeText(*t, key, *field)) << "failed to parse TOML";
      }
    }
  } catch (const toml::parse_error& e) {
    std::ostringstream where;
    where << e.source().begin;
    return Errorf("failed to parse TOML: %w", Errorf("toml: %s (at %s)", std::string(e.description()), where.str()));
  }
  return cfg;
}

std::vector<proglang::Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  auto cfg = parseCargoTOML(*text);
  if (!cfg.ok()) {
    // A malformed manifest is logged at debug level and yields no package.
    logger::Debug(cfg.error());
    return {};
  }
  const PackageInfo& p = cfg->Package;
  if (p.Name.empty() || p.Version.empty()) return {};
  proglang::Package out{.Name = p.Name, .Version = p.Version, .PurlType = "cargo"};
  // The license text is passed on whole, as one entry: "MIT OR Apache-2.0" is not split.
  if (!p.License.empty()) out.Licenses = {p.License};
  return {out};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("rust-cargotoml", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::cargotomlCollector
