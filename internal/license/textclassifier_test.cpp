/*
 * Checks that the classifier names the right licences and no others. The corpus texts are tried
 * verbatim and reshaped the way projects ship them, followed by mixed files, near misses and real
 * licence files read from the source tree. The helpers load and reshape the texts and boil matches
 * down to their names, which are compared as complete lists, so an extra variant fails a test just
 * as a missing licence does. The last two tests cover the refusal of short entries and the word
 * normalisation.
 */
#include "internal/license/textclassifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

namespace kestrix::license {
namespace {

using ::testing::ElementsAreArray;

std::string corpus(const std::string& id) {
  std::ifstream in(std::string(KX_SOURCE_DIR) + "/internal/license/data/corpus/" + id + ".txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A licence as projects ship it: their own copyright line, the lines
// wrapped anew, placeholders filled in.
std::string asShipped(std::string text, const std::string& holder = "Acme Corp") {
  text = std::regex_replace(text, std::regex("<[^>]*>"), holder);
  // Turns a line break into a blank unless another break follows. Of two breaks in a row the first
  // stays and the second becomes a blank, so paragraphs remain apart.
  text = std::regex_replace(text, std::regex("\n(?!\n)"), " ");
  std::string out = "Copyright (c) 2019-2023 " + holder + "\n\n";
  std::size_t col = 0;
  for (char c : text) {
    out += c;
    col = c == '\n' ? 0 : col + 1;
    // Lines are broken at a blank once they pass column 72, so words stay whole and just the
    // wrapping differs from the corpus.
    if (c == ' ' && col > 72) {
      out.back() = '\n';
      col = 0;
    }
  }
  return out;
}

std::vector<std::string> names(const std::vector<TextMatch>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) {
    EXPECT_EQ(m.MatchType, kMatchTypeLicense);
    out.push_back(m.Name);
  }
  return out;
}

TEST(CorpusClassifier, NamesTheCommonLicencesExactly) {
  auto c = CorpusClassifier::NewDefault();
  ASSERT_TRUE(c.ok()) << c.error().Message();
  for (const char* id : {"MIT", "Apache-2.0", "BSD-2-Clause", "BSD-3-Clause", "GPL-1.0-only", "GPL-2.0-only",
                         "GPL-3.0-only", "LGPL-2.0-only", "LGPL-2.1-only", "LGPL-3.0-only", "AGPL-3.0-only", "MPL-2.0",
                         "ISC", "Unlicense", "0BSD", "MIT-0", "Zlib", "BSL-1.0", "CC0-1.0"}) {
    // The list must hold this one name, which also proves that close variants such as the GPL and
    // LGPL versions are told apart.
    EXPECT_THAT(names((*c)->Match(asShipped(corpus(id)))), ElementsAreArray({std::string(id)})) << id;
    EXPECT_THAT(names((*c)->Match(corpus(id))), ElementsAreArray({std::string(id)})) << id << " (verbatim)";
  }
}

TEST(CorpusClassifier, VariantsAndOtherTexts) {
  auto c = CorpusClassifier::NewDefault();
  ASSERT_THAT(c, IsOk());
  std::string bsd3 = asShipped(corpus("BSD-3-Clause"));
  // The third clause as projects word it, naming themselves.
  std::string bsd3Named = std::regex_replace(bsd3, std::regex("the copyright holder"), "Google Inc.");
  struct Case {
    std::string name, text;
    std::vector<std::string> want;
  };
  // A mere mention of a licence or the short Apache notice must name nothing, as too few trigrams
  // of the full text are there. The noise string gives its length, 10, because it contains zero
  // bytes, and its literal is split after \x7f because the E that follows would be read as another
  // hex digit.
  const std::vector<Case> cases = {
      {"BSD-3-Clause naming its holder in the third clause", bsd3Named, {"BSD-3-Clause"}},
      {"MIT and Apache-2.0 in one file", asShipped(corpus("MIT")) + "\n\n" + corpus("Apache-2.0"), {"Apache-2.0", "MIT"}},
      {"a README", "# acme\n\nA tool that does things. Licensed under the MIT licence, see LICENSE.\n", {}},
      {"an Apache notice, not the licence",
       "Licensed under the Apache License, Version 2.0 (the \"License\"); you may not use this file except in "
       "compliance with the License. You may obtain a copy of the License at http://www.apache.org/licenses/LICENSE-2.0\n",
       {}},
      {"empty", "", {}},
      {"binary noise", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), {}},
  };
  for (const auto& tc : cases) {
    auto got = names((*c)->Match(tc.text));
    // Match orders by confidence; sorting by name makes the check independent of that, so a want
    // with several names must be in alphabetical order.
    std::sort(got.begin(), got.end());
    EXPECT_THAT(got, ElementsAreArray(tc.want)) << tc.name;
  }
}

// Licence files as packages ship them (testdata/real/README.md says where
// each comes from), none of them a corpus text: each names its licence
// alone; ISC's ordinary "THE AUTHOR DISCLAIMS" wording is not 0BSD.
TEST(CorpusClassifier, RealLicenceFiles) {
  auto c = CorpusClassifier::NewDefault();
  ASSERT_THAT(c, IsOk());
  auto real = [](const std::string& name) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/internal/license/testdata/real/" + name);
    // A file that can't be opened reads as an empty text, which matches nothing. The row that
    // expects no licence would then pass, so opening is checked on its own.
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Case {
    std::string file;
    std::vector<std::string> want;
  };
  for (const Case& tc : std::vector<Case>{
           {"ISC-inherits-2.0.4", {"ISC"}},
           {"ISC-once-1.4.0", {"ISC"}},
           {"ISC-glob-7.2.3", {"ISC"}},
           {"ISC-semver-7.8.6", {"ISC"}},
           {"MIT-ms-2.1.3", {"MIT"}},
           {"MIT-debug-4.4.3", {"MIT"}},
           {"BSD-2-Clause-uri-js-4.4.1", {"BSD-2-Clause"}},
           {"BSD-2-Clause-esprima-4.0.1", {"BSD-2-Clause"}},
           {"BSD-2-Clause-entities-4.5.0", {"BSD-2-Clause"}},
           {"BSD-3-Clause-qs-6.17.2", {"BSD-3-Clause"}},
           {"BSD-3-Clause-source-map-0.6.1", {"BSD-3-Clause"}},
           {"Apache-2.0-typescript-5.9.3", {"Apache-2.0"}},
           {"Apache-2.0-rxjs-7.8.2", {"Apache-2.0"}},
           {"debian-GPL-2", {"GPL-2.0-only"}},
           {"debian-GPL-3", {"GPL-3.0-only"}},
           {"debian-LGPL-2.1", {"LGPL-2.1-only"}},
           {"debian-LGPL-3", {"LGPL-3.0-only"}},
           {"debian-BSD", {"BSD-3-Clause"}},
           {"none-BlueOak-graceful-fs-4.2.12", {}},
       }) {
    EXPECT_THAT(names((*c)->Match(real(tc.file))), ElementsAreArray(tc.want)) << tc.file;
  }
  // The rarer wording that names ISC itself as the one disclaiming.
  std::string iscDisclaims = std::regex_replace(real("ISC-once-1.4.0"), std::regex("THE AUTHOR"), "ISC");
  // Two neighbouring words sit in up to four trigrams, so each replacement costs the text a few of
  // them; what remains must still be enough for ISC and for nothing else.
  EXPECT_THAT(names((*c)->Match(iscDisclaims)), ElementsAreArray({std::string("ISC")}));
}

TEST(CorpusClassifier, RefusesATextTooShortToTellApart) {
  // Four words make two trigrams, below the minimum of ten, and one such entry makes New fail as a
  // whole.
  auto c = CorpusClassifier::New({{"Tiny", "Do what you like."}});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(), "licence text \"Tiny\" is too short to classify by");
}

TEST(NormalizedWords, DropsCopyrightLinesAndPlaceholders) {
  // The first line goes completely, year and holder included. In the second the placeholders turn
  // into blanks and "Licence" into "license", and the words of the third line follow on without a
  // break.
  EXPECT_THAT(NormalizedWords("Copyright (c) 2020 Jane\nThe Licence of <year> <owner>:\n  Permission, granted."),
              ElementsAreArray({"the", "license", "of", "permission", "granted"}));
}

}  // namespace
}  // namespace kestrix::license
