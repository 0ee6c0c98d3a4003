#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"

#include <gtest/gtest.h>

namespace kestrix::analyzers::packageCollectors::proglang::javascript {
namespace {

TEST(JavaScriptNames, SanitizeAndPackageURLs) {
  struct Case {
    std::string name, version, sanitized, purl;
  };
  for (const Case& c : std::vector<Case>{
           {" /left-pad/ ", "1.3.0", "left-pad", "pkg:npm/left-pad@1.3.0"},
           {"@babel/core", "7.22.5", "@babel/core", "pkg:npm/%40babel/core@7.22.5"},
           {"//@types/node//", "", "@types/node", "pkg:npm/%40types/node"},
           {"@s/a/b", "1", "@s/a/b", "pkg:npm/%40s/a%2Fb@1"},
           {"lodash", "", "lodash", "pkg:npm/lodash"},
       }) {
    EXPECT_EQ(Sanitize(c.name), c.sanitized) << c.name;
    EXPECT_EQ(packageurl::String(GeneratePURL(c.name, c.version)), c.purl) << c.name;
    auto p = NpmPackage(c.name, c.version);
    EXPECT_EQ(p.Name, c.sanitized);
    EXPECT_EQ(packageurl::String(packageurl::NewPackageURL(p.PurlType, p.PurlNamespace, p.PurlName, p.Version)), c.purl);
  }
  EXPECT_TRUE(GeneratePURL("@babel/core", "1")->Qualifiers.empty());
  EXPECT_EQ(GeneratePURL("@babel/core", "1")->Namespace, "@babel");
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::javascript
