/*
 * Runs push_package from Lua snippets and checks both what the script gets back and what reaches
 * the destination. Pusher binds a collecting destination to an interpreter; Eval gives a snippet's
 * results as text, which is empty when the call returned nothing and 'nil | message' for a soft
 * failure. The cases cover field checks, conversion, logging, nesting limits and a binding without
 * a destination.
 */
#include "internal/luaplugin/plugin/package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/plugintest.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::luaplugin::plugin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// push_package in a binding whose destination keeps what it gets.
struct Pusher {
  // Members are destroyed in reverse order, so target and got outlive the interpreter whose
  // functions use them.
  plugintest::HostTarget target;
  std::vector<Package> got;
  plugintest::Snippets vm;
  Pusher() {
    // The callback captures this, so a Pusher must not be copied or moved once built.
    registerArtifactFunctions(vm.L, &target, [this](const Package& p) { got.push_back(p); }, "[test:e]");
  }
};

constexpr const char* kOK = "name='x', purl_type='generic', component_type='application'";

// Each bad case breaks one rule and leaves the rest valid, so the expected text shows which check
// ran. 63 letters 'a' fail on length, while 64 letters 'A' pass it and fail on case. The last case
// pins the prefix: a nested error names only the index in its own list, not the path above it.
TEST(PushPackage, Validation) {
  struct {
    std::string fields, want;
  } cases[] = {
      {kOK, ""},
      {"purl_type='generic', component_type='application'", "name is required"},
      {"name='x', component_type='application'",
       "purl_type is required (e.g. \"pypi\", \"npm\", \"maven\", \"gem\", \"cargo\", \"golang\", \"deb\", \"generic\")"},
      {"name='x', purl_type='generic'",
       "component_type is required (use kestrix.component_types constants, e.g. kestrix.component_types.LIBRARY)"},
      {"name='x', purl_type='generic', component_type='APPLICATION'",
       "component_type is required (use kestrix.component_types constants, e.g. kestrix.component_types.LIBRARY)"},
      {std::string(kOK) + ", provenance='FILE'",
       "provenance \"FILE\" is not recognized (use kestrix.provenance constants, e.g. kestrix.provenance.REGISTRY)"},
      {std::string(kOK) + ", hashes={sha256='ab'}",
       "hashes[\"sha256\"]: unsupported algorithm (use kestrix.hash_algorithms constants, e.g. "
       "kestrix.hash_algorithms.SHA256)"},
      {std::string(kOK) + ", hashes={['SHA-256']=string.rep('a', 63)}",
       "hashes[\"SHA-256\"]: value must be 64 hex characters, got 63"},
      {std::string(kOK) + ", hashes={['SHA-256']=string.rep('A', 64)}",
       "hashes[\"SHA-256\"]: value must be lower-case hex"},
      {std::string(kOK) + ", hashes={['SHA-1']=''}", "hashes[\"SHA-1\"]: value is empty"},
      {std::string(kOK) + ", children={{" + kOK + "}, {purl_type='generic', component_type='library'}}",
       "children[2]: name is required"},
      {std::string(kOK) + ", children={{" + kOK + ", children={{purl_type='x', component_type='library'}}}}",
       "children[1]: name is required"},
  };
  for (const auto& c : cases) {
    // A new Pusher for each case keeps earlier packages out of the count.
    Pusher p;
    std::string got = p.vm.Eval("kestrix.push_package({" + c.fields + "})");
    if (c.want.empty()) {
      EXPECT_EQ(got, "") << c.fields;
      EXPECT_EQ(p.got.size(), 1u);
    } else {
      EXPECT_EQ(got, "nil | " + c.want) << c.fields;
      EXPECT_TRUE(p.got.empty());
    }
  }
}

// Pins the conversions: the number 2 becomes '2', a bare property name gains the prefix, and both
// the empty string and the number 5 drop out of source_paths.
TEST(PushPackage, FieldsAsRead) {
  Pusher p;
  ASSERT_EQ(p.vm.Eval(std::string("kestrix.push_package({") + kOK +
                      ", version=2, properties={vendor='acme', ['x:y']='z'}, source_paths={'', 5, '/a'},"
                      " qualifiers={distro='d'}, purl_name='pn'})"),
            "");
  ASSERT_EQ(p.got.size(), 1u);
  const Package& pkg = p.got[0];
  EXPECT_EQ(pkg.Version, "2");
  EXPECT_EQ(pkg.PURLName, "pn");
  EXPECT_EQ(pkg.Properties.at("pelnor:quillan:sbom_generator:vendor"), "acme");
  EXPECT_EQ(pkg.Properties.at("x:y"), "z");
  EXPECT_THAT(pkg.SourcePaths, ElementsAre("/a"));
  EXPECT_EQ(pkg.Qualifiers.at("distro"), "d");
}

TEST(PushPackage, RefusalsAreLoggedAndBadArgumentsRaise) {
  auto rec = std::make_shared<testutil::LogCapture>();
  logger::SetLogger(rec);
  Pusher p;
  EXPECT_EQ(p.vm.Eval("kestrix.push_package({})"), "nil | name is required");
  EXPECT_THAT(p.vm.Eval("kestrix.push_package('x')"), HasSubstr("bad argument #1 to 'push_package' (table expected"));
  logger::SetLogger(nullptr);
  // Just one warning is expected, because the string argument raises in CheckTable before the code
  // that logs.
  EXPECT_THAT(rec->Warnings(), ElementsAre("push_package: package dropped: name is required. Set required fields: name, "
                                         "purl_type, component_type"));
}

TEST(PushPackage, SelfReferenceAndDeepNestingEnd) {
  Pusher p;
  std::string self = p.vm.Eval(std::string("(function() local t = {") + kOK +
                               "}; t.children = {t}; return kestrix.push_package(t) end)()");
  EXPECT_EQ(self, "nil | children are nested deeper than 32 levels");
  // The loop wraps the first table 32 times, which puts it at depth 32, the deepest level allowed.
  // One more wrap would be refused.
  std::string ok32 = p.vm.Eval(std::string("(function() local t = {") + kOK +
                               "}; for i = 1, 32 do t = {name='x', purl_type='generic', component_type='library', "
                               "children={t}} end; return kestrix.push_package(t) end)()");
  EXPECT_EQ(ok32, "");
}

TEST(PushPackage, DiscoveryBindingHasNoDestination) {
  plugintest::HostTarget t;
  plugintest::Snippets vm(&t);
  // The package must be valid here, since validation runs before the destination is checked and
  // would otherwise answer with a soft failure.
  EXPECT_THAT(vm.Eval(std::string("kestrix.push_package({") + kOK + "})"),
              HasSubstr("push_package is not available to discovery plugins"));
}

}  // namespace
}  // namespace kestrix::luaplugin::plugin
