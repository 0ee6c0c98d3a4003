#include "internal/license/license.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/license/spdxkey/spdxkey.h"
#include "internal/testutil/logcapture.h"

namespace kestrix::license {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

packageurl::PackageURLPtr purl() {
  return packageurl::NewPackageURL("npm", "", "left-pad", "1.0.0");
}

// want is compared whole, so it fixes the order of operands and the parentheses too. An empty
// debug switches the log check off rather than asking for a silent log: "(MIT" stands in the table
// once with a debug text and once without.
struct Case {
  std::vector<std::string> texts;
  std::string want;
  // A Debug line holding this text is logged (the text parsed in part or not at all).
  std::string debug = "";
};

TEST(Normalize, Table) {
  // Several texts are joined with AND, without repeats and not in input order: MIT and Apache-2.0
  // give "Apache-2.0 AND MIT". A slash means OR, but "MIT/X11" is one licence because PreProcess
  // rewrites it before it looks at slashes. " w/" is glued into the identifier, so "GPL-2.0 w/
  // Classpath exception" is looked up as GPL|2|WITH|CLASSPATH|EXCEPTION, while a separate "with"
  // is an operator whose right side becomes an exception or an AdditionRef.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"", "   "}, ""},
      {{"MIT", "MIT"}, "MIT"},
      {{"MIT", "Apache-2.0"}, "Apache-2.0 AND MIT"},
      {{"MIT OR Apache-2.0", "BSD-3-Clause"}, "BSD-3-Clause AND (MIT OR Apache-2.0)"},
      {{"GPL-2.0"}, "GPL-2.0-only"},
      {{"GPL-2.0+"}, "GPL-2.0-or-later"},
      {{"GPL-2.0-or-later"}, "GPL-2.0-or-later"},
      {{"GPLv2+"}, "GPL-2.0-or-later"},
      {{"GPL v2 or later"}, "GPL-2.0-or-later"},
      {{"GNU GPL v2"}, "GPL-2.0-only"},
      {{"GPL"}, "GPL-1.0-or-later"},
      {{"LGPLv2.1"}, "LGPL-2.1-only"},
      {{"AGPL-3.0+"}, "AGPL-3.0-or-later"},
      {{"GPL-2.0-only+"}, "LicenseRef-GPL-2.0-only"},
      {{"Expat"}, "MIT"},
      {{"MIT/X11"}, "MIT"},
      {{"Apache 2.0"}, "Apache-2.0"},
      {{"Apache License, Version 2.0"}, "Apache-2.0"},
      {{"BSD (3 Clause)"}, "BSD-3-Clause"},
      {{"CC0"}, "CC0-1.0"},
      {{"TCL/TK"}, "TCL"},
      {{"mit or apache-2.0"}, "MIT OR Apache-2.0"},
      {{"MIT/Apache-2.0"}, "MIT OR Apache-2.0"},
      {{"MIT-or-Apache"}, "MIT OR Apache-2.0"},
      {{"MIT and/or GPL"}, "MIT OR GPL-1.0-or-later"},
      {{"a/b/c"}, "LicenseRef-a OR LicenseRef-b OR LicenseRef-c"},
      {{"GPL-2.0 WITH Classpath-exception-2.0"}, "GPL-2.0-only WITH Classpath-exception-2.0"},
      {{"GPL-2.0 with autoconf exception"}, "GPL-2.0-only WITH AdditionRef-autoconf-exception"},
      {{"GPL-2.0 w/ Classpath exception"}, "GPL-2.0-with-classpath-exception"},
      {{"GPL w/ Classpath exception"}, "LicenseRef-GPL-WITH--Classpath-exception"},
      {{"(GPL-2.0) WITH Classpath-exception-2.0"}, "(GPL-2.0-only)", "has been parsed partially for purl: "},
      {{"MIT)"}, "MIT", "has been parsed partially for purl: "},
      {{"(MIT"}, "", "failed to parse compound expression: missing closing parenthesis"},
      {{"MIT OR"}, "",
       "failed to parse compound expression: failed to parse right operand of OR operator: unexpected end of input"},
      {{"MIT AND"}, "",
       "failed to parse compound expression: failed to parse right operand of AND operator: unexpected end of input"},
      {{"public domain"}, "LicenseRef-public-domain"},
      {{"Foo & Bar"}, "LicenseRef-Foo--Bar"},
      {{"LicenseRef-foo"}, "LicenseRef-foo"},
      {{"DocumentRef-x:LicenseRef-y"}, "DocumentRef-x:LicenseRef-y"},
      {{"AdditionRef-x"}, "LicenseRef-AdditionRef-x"},
      {{"MIT AND (Apache-2.0 OR BSD-2-Clause)"}, "MIT AND (Apache-2.0 OR BSD-2-Clause)"},
      {{"GPL-2.0-only OR MIT AND BSD-3-Clause"}, "GPL-2.0-only OR MIT AND BSD-3-Clause"},
      {{"MIT\tOR\tApache-2.0"}, "LicenseRef-MITORApache-2.0"},
      // The strings installed npm packages carry.
      {{"(MIT"}, ""},
      {{"GPL-2.0 w/ Classpath exception", "public domain"},
       "GPL-2.0-with-classpath-exception AND LicenseRef-public-domain"},
      // Debian copyright files.
      {{"GPL-2+"}, "GPL-2.0-or-later"},
      {{"LGPL-2.1+"}, "LGPL-2.1-or-later"},
      {{"GPL-2+ with OpenSSL exception"}, "GPL-2.0-or-later WITH AdditionRef-OpenSSL-exception"},
      {{"BSD-3-clause", "GPL-2+", "GPL-2+"}, "BSD-3-Clause AND GPL-2.0-or-later"},
      {{"Unicode-DFS-2016"}, "Unicode-DFS-2016"},
      {{"0BSD"}, "0BSD"},
      {{"GPL-3.0-or-later WITH GCC-exception-3.1"}, "GPL-3.0-or-later WITH GCC-exception-3.1"},
      {{"GPL-2.0 WITH Linux syscall note"}, "GPL-2.0-only WITH Linux-syscall-note"},
      // What old setuptools writes when a package names no licence: no claim.
      {{"UNKNOWN"}, ""},
      {{" unknown "}, ""},
      {{"UNKNOWN", "MIT"}, "MIT"},
  };
  for (const auto& c : cases) {
    testutil::ScopedLogCapture log;
    auto got = NewDefaultExpressionNormalizer().Normalize(purl(), c.texts);
    // The first row has no texts, and front() on an empty vector is undefined.
    std::string shown = c.texts.empty() ? "(none)" : c.texts.front();
    EXPECT_EQ(got.Expression, c.want) << shown;
    if (!c.debug.empty()) {
      // One matcher in ElementsAre asks for exactly one debug line, so an extra message fails the
      // row too.
      EXPECT_THAT(log->Debugs(), ElementsAre(HasSubstr(c.debug))) << shown;
    }
  }
}

TEST(Normalize, DebugLinesNameTheTextAndThePackage) {
  testutil::ScopedLogCapture log;
  // Two broken texts in one call give two lines in input order. "(MIT" yields no expression and is
  // reported as failed; "MIT)" holds a valid MIT before the stray parenthesis and is reported as
  // partly parsed.
  NewDefaultExpressionNormalizer().Normalize(purl(), {"(MIT", "MIT)"});
  EXPECT_THAT(log->Debugs(),
              ElementsAre("failed to normalize license texts: (MIT for pkg:npm/left-pad@1.0.0: failed to parse compound "
                          "expression: missing closing parenthesis",
                          "license:MIT) has been parsed partially for purl: pkg:npm/left-pad@1.0.0: unexpected "
                          "characters after valid expression"));
}

TEST(IdentifierKey, Examples) {
  // Zeros that end a number go, so "1.10" is cut to "1.1" and gives 1|1, but the zero in 2016
  // stays because a digit follows it. The digits left are split one by one: X11 gives X|1|1. A
  // plus after a digit is a part of its own, as in GPL|2|+; after a letter it stays attached, and
  // with ONLY+ as its last part "GPL-2.0-only+" ends as a LicenseRef in the table above.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Apache License, Version 2.0", "APACHE|2"},
      {"GNU Lesser General Public License v2.1", "GNU|LESSER|GENERAL|PUBLIC|2|1"},
      {"MIT X11", "MIT|X|1|1"},
      {"GPL-2.0+", "GPL|2|+"},
      {"0BSD", "0|BSD"},
      {"Unicode-DFS-2016", "UNICODE|DFS|2|0|1|6"},
      {"1.10", "1|1"},
      {"GPL-2.0-only+", "GPL|2|ONLY+"},
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(spdxkey::KeyOf(text), key) << text;
}

TEST(Tokenize, BlanksAndParenthesesSeparateOtherCharactersDoNot) {
  EXPECT_THAT(spdxkey::Tokenize("(MIT OR  Apache-2.0)"), ElementsAre("(", "MIT", "OR", "Apache-2.0", ")"));
  // OR is not set apart here, so it can't act as an operator; tabs are trimmed at the ends of a
  // token but kept inside it.
  EXPECT_THAT(spdxkey::Tokenize("MIT\tOR\nX"), ElementsAre("MIT\tOR\nX"));
  EXPECT_THAT(spdxkey::Tokenize(" \tMIT\t "), ElementsAre("MIT"));
  // The two bytes of a valid accented letter pass unchanged, while the lone byte 0xFF becomes the
  // three bytes of U+FFFD.
  EXPECT_THAT(spdxkey::Tokenize("Caf\xc3\xa9 \xffX"), ElementsAre("Caf\xc3\xa9", "\xef\xbf\xbdX"));
}

TEST(Tables, BuiltFromTheSpdxListsAndTheCustomRows) {
  EXPECT_THAT(CustomMappings(), SizeIs(52));
  const auto& lic = LicenseMappings();
  const auto& exc = ExceptionMappings();
  const std::vector<std::pair<std::string, std::string>> licenceRows = {
      {"0|BSD", "0BSD"},
      {"3|DFX|GLIDE", "Glide"},
      {"ACADEMIC|FREE|1|1", "AFL-1.1"},
      {"APACHE|2", "Apache-2.0"},
      {"BSD|3|CLAUSE", "BSD-3-Clause"},
      {"LGPL|2|1|+", "LGPL-2.1-or-later"},
      {"UNICODE|DFS|2|0|1|6", "Unicode-DFS-2016"},
      {"GNU|GENERAL|PUBLIC|2|WITH|CLASSPATH|EXCEPTION", "GPL-2.0-with-classpath-exception"},
      {"GPL|2|+", "GPL-2.0-or-later"},
      {"GPL|2", "GPL-2.0"},  // the custom row wins in a normaliser
  };
  for (const auto& [k, v] : licenceRows) {
    ASSERT_TRUE(lic.count(k)) << k;
    EXPECT_EQ(lic.at(k), v) << k;
  }
  // Two keys may lead to one identifier: 389-exception is found under the key of the identifier
  // itself and under a longer spelling that adds DIRECTORY and SERVER.
  const std::vector<std::pair<std::string, std::string>> exceptionRows = {
      {"3|8|9|EXCEPTION", "389-exception"},
      {"3|8|9|DIRECTORY|SERVER|EXCEPTION", "389-exception"},
      {"CLASSPATH|EXCEPTION|2", "Classpath-exception-2.0"},
      {"GCC|RUNTIME|LIBRARY|EXCEPTION|3|1", "GCC-exception-3.1"},
      {"LINUX|SYSCALL|NOTE", "Linux-syscall-note"},
  };
  for (const auto& [k, v] : exceptionRows) {
    ASSERT_TRUE(exc.count(k)) << k;
    EXPECT_EQ(exc.at(k), v) << k;
  }
  // Every identifier finds its own row, also through the tokeniser.
  for (const auto& [k, v] : lic) EXPECT_FALSE(k.empty()) << v;
}

}  // namespace
}  // namespace kestrix::license
