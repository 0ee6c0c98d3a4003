#pragma once
// Test-only: the databases testdata/make-rpmdbs.sh writes, made once per test
// program in a temporary directory.
#include <cstdlib>
#include <string>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"

namespace kestrix::rpmdb::testfixtures {

struct Databases {
  std::string dir;      // empty when they could not be made
  std::string missing;  // why not
  std::string sqlite() const { return dir + "/sqlite/rpmdb.sqlite"; }
  std::string bdbLE() const { return dir + "/bdb-le/Packages"; }
  std::string bdbBE() const { return dir + "/bdb-be/Packages"; }
  std::string ndb() const { return dir + "/ndb/Packages.db"; }
  std::string blob(int n) const { return dir + "/blobs/" + std::to_string(n); }
  // The set of eight (see make-rpmdbs.sh).
  std::string set(const std::string& rel) const { return dir + "/set/" + rel; }
  std::string journal() const { return dir + "/journal/db"; }
};

inline const Databases& MakeDatabases() {
  static const Databases d = [] {
    Databases out;
    for (const char* tool : {"rpmbuild", "rpm", "sqlite3", "db5.3_load", "perl"}) {
      if (!testutil::HaveTool(tool)) {
        out.missing = std::string("needs ") + tool + " (scripts/install-deps.sh installs it)";
        return out;
      }
    }
    static testutil::TempDir tmp("kx-rpmdb-");
    std::string script = std::string(KX_SOURCE_DIR) + "/internal/rpmdb/testdata/make-rpmdbs.sh";
    if (testutil::Sh("bash " + testutil::ShellQuote(script) + " " + testutil::ShellQuote(tmp.path()) +
                     " >/dev/null 2>&1") != 0) {
      out.missing = "make-rpmdbs.sh failed";
      return out;
    }
    out.dir = tmp.path();
    return out;
  }();
  return d;
}

}  // namespace kestrix::rpmdb::testfixtures
