/*
 * Exercises how package URLs are cleaned up, normalised and written as text. Most tests build a
 * URL with NewPackageURL, some add qualifiers, and then compare its fields or its text with
 * literals. The fixture puts a capture logger in place around each test, so that the refusal test
 * can count what AddQualifier logs.
 */
#include "internal/packageurl/packageurl.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "internal/logger/logger.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::packageurl {
namespace {

using CaptureLogger = testutil::LogCapture;

class PackageURLTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for each test, so the error counts start from zero.
  void SetUp() override {
    log_ = std::make_shared<CaptureLogger>();
    logger::SetLogger(log_);
  }
  void TearDown() override { logger::SetLogger(nullptr); }
  std::shared_ptr<CaptureLogger> log_;
};

TEST_F(PackageURLTest, CanonicalText) {
  // The rows pin the odd cases: "github.com//foo/" loses its last slash in clean-up and its empty
  // middle segment in writing; a "/" inside a name becomes %2F, as only a namespace is split at
  // slashes; the type is written unescaped with its case kept.
  struct Case {
    std::string type, ns, name, version, want;
  } cases[] = {
      {"maven", "  /org.apache.commons/ ", "commons-lang3", "3.12.0", "pkg:maven/org.apache.commons/commons-lang3@3.12.0"},
      {"npm", "@babel", "core", "7.0.0", "pkg:npm/%40babel/core@7.0.0"},
      {"deb", "debian", "libc6", "2.36-9+deb12u4", "pkg:deb/debian/libc6@2.36-9%2Bdeb12u4"},
      {"pypi", "", "six", "", "pkg:pypi/six"},
      {"pypi", "", "", "1.0", ""},
      {"", "ns", "name", "1.0", ""},
      {"golang", "github.com//foo/", "bar", "v1.2.3", "pkg:golang/github.com/foo/bar@v1.2.3"},
      {"generic", "a b", "n m", "1 0", "pkg:generic/a%20b/n%20m@1%200"},
      {"generic", "", "x/y", "1.0~rc:1", "pkg:generic/x%2Fy@1.0~rc:1"},
      {"MiXeD", "", "_n-a.m~e", "", "pkg:MiXeD/_n-a.m~e"},
      {"generic", "", "caf\xc3\xa9", "", "pkg:generic/caf%C3%A9"},
  };
  for (const auto& c : cases) {
    auto p = NewPackageURL(c.type, c.ns, c.name, c.version);
    EXPECT_EQ(p->String(), c.want) << c.type << " " << c.ns << " " << c.name;
  }
}

// The text is written into room made for its longest form: texts made only
// of escaped bytes, appended after what the buffer holds.
TEST_F(PackageURLTest, AppendToAddsAfterTheBuffer) {
  // Room made is 80 bytes and the text takes 74: the three namespace slashes are counted as
  // tripled but written once each, and the final resize cuts those 6 bytes.
  auto p = NewPackageURL("generic", "@@/%%/ /\xff", "@@@@", "++");
  p->AddQualifier("k", "%%%% ");
  p->AddQualifier("a", "\x01");
  std::string out = "key:";
  p->AppendTo(out);
  EXPECT_EQ(out, "key:pkg:generic/%40%40/%25%25/%20/%FF/%40%40%40%40@%2B%2B?a=%01&k=%25%25%25%25");
  EXPECT_EQ(out.substr(4), p->String());
}

TEST_F(PackageURLTest, InputsAreCleanedUp) {
  auto p = NewPackageURL(" /rpm/ ", "\t/redhat//", " bash ", " 5.1/ ");
  EXPECT_EQ(p->Type, "rpm");
  EXPECT_EQ(p->Namespace, "redhat");
  EXPECT_EQ(p->Name, "bash");
  EXPECT_EQ(p->Version, "5.1");
  EXPECT_TRUE(p->Qualifiers.empty());
}

// The type must equal "pypi" after clean-up for the name to change; a "." in the name stays.
TEST_F(PackageURLTest, PyPINamesNormalised) {
  struct Case {
    const char* type;
    const char* name;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"pypi", "Foo_Bar", "foo-bar"},
                                         {"pypi", " zope.Interface ", "zope.interface"},
                                         {"pypi", "typing_extensions", "typing-extensions"},
                                         {"npm", "Foo_Bar", "Foo_Bar"},
                                         {"gem", "ruby_parser", "ruby_parser"}}) {
    EXPECT_EQ(NewPackageURL(c.type, "", c.name, "1.0")->Name, c.want) << c.type << " " << c.name;
  }
  EXPECT_EQ(NewPackageURL("pypi", "", "Foo_Bar", "1.0")->String(), "pkg:pypi/foo-bar@1.0");
}

TEST_F(PackageURLTest, QualifiersSortedAndEncoded) {
  auto p = NewPackageURL("rpm", "redhat", "bash", "5.1");
  p->AddQualifier("distro", "rhel 9");
  p->AddQualifier("arch", "x86_64");
  p->AddQualifier("epoch", "1:2");
  // Sorting happens on pointers while writing, so the stored list keeps its order.
  EXPECT_EQ(p->String(), "pkg:rpm/redhat/bash@5.1?arch=x86_64&distro=rhel%209&epoch=1:2");
  ASSERT_EQ(p->Qualifiers.size(), 3u);
  EXPECT_EQ(p->Qualifiers[0].Key, "distro");  // stored in the order added
}

// The sort is stable and compares keys alone, so "b" stays ahead of "a".
TEST_F(PackageURLTest, DuplicateQualifierKeysAreKept) {
  auto p = NewPackageURL("generic", "", "x", "");
  p->AddQualifier("k", "b");
  p->AddQualifier("k", "a");
  EXPECT_EQ(p->String(), "pkg:generic/x?k=b&k=a");
}

TEST_F(PackageURLTest, AddQualifierRefusals) {
  auto p = NewPackageURL("generic", "", "x", "");
  p->AddQualifier("   ", "v");
  p->AddQualifier("//", "v");
  // Stops the test here on a mismatch, because the next line indexes the list.
  ASSERT_EQ(log_->Errors().size(), 2u);
  EXPECT_EQ(log_->Errors()[0], "key was expected to be a non-empty string, but received an empty string");
  p->AddQualifier("arch", "");
  // White space goes first and then the slash, which leaves an empty value.
  p->AddQualifier("arch", " / ");
  // Still two: dropping an empty value logs nothing.
  EXPECT_EQ(log_->Count(), 2u);
  EXPECT_TRUE(p->Qualifiers.empty());
  EXPECT_EQ(p->String(), "pkg:generic/x");
}

TEST_F(PackageURLTest, EmptyAndAbsent) {
  EXPECT_EQ(String(PackageURLPtr()), "");
  EXPECT_EQ(PackageURL{}.String(), "");
}

}  // namespace
}  // namespace kestrix::packageurl
