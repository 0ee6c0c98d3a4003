/*
 * Runs the XML tokenizer and NodeDecoder over small documents: input without elements, text
 * values, search by name and attribute prefixes.
 */
#include <gtest/gtest.h>

#include "wexby/encoding/xml/decoder.h"
#include "internal/testutil/matchers.h"

using ::kestrix::testutil::IsOk;

using namespace wexby::encoding::xml;

namespace {
// The document must contain an element, since the result is dereferenced directly. The decoder
// keeps a pointer to t, so t has to outlive it.
NodeDecoder root(Tokenizer& t) { return WrapNodeDecoder(t, *FetchRootElement(t)); }
}  // namespace

TEST(XMLDecoder, LenientEndOfInput) {
  // None of these holds a start tag, so each must end as end of input and not as a syntax error.
  for (const char* doc : {"", "<?xml version=\"1.0\"?>", "plain text", "  \n"}) {
    Tokenizer t(doc);
    auto r = FetchRootElement(t);
    ASSERT_FALSE(r.ok()) << doc;
    EXPECT_EQ(r.error(), ErrEOF()) << doc;
  }
}

TEST(XMLDecoder, Values) {
  for (const char* doc : {"<a></a>", "<a/>"}) {
    Tokenizer t(doc);
    auto v = root(t).Value();
    ASSERT_TRUE(v.ok()) << doc;
    EXPECT_EQ(*v, "");
  }
  Tokenizer t("<a> x </a>");
  // White space around the text belongs to the value.
  EXPECT_EQ(*root(t).Value(), " x ");
  Tokenizer child("<a><b/></a>");
  auto bad = root(child).Value();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("expected value for a element, got xml.StartElement type", 0), 0u) << bad.error().Message();
}

TEST(XMLDecoder, GetElementSkipsSiblings) {
  Tokenizer t(
      "<AssumeRoleResponse xmlns=\"https://vqt.example/doc/\"><Meta><Deep><X>1</X></Deep></Meta>"
      "<AssumeRoleResult><Credentials><AccessKeyId>AK</AccessKeyId></Credentials></AssumeRoleResult></AssumeRoleResponse>");
  auto r = root(t);
  // The lower-case name still matches, after Meta and all it contains have been skipped.
  auto res = r.GetElement("assumeroleresult");
  ASSERT_TRUE(res.ok()) << res.error().Message();
  // Shares t with r, so it carries on right after the start tag of AssumeRoleResult.
  auto inner = WrapNodeDecoder(t, *res);
  auto creds = inner.Token();
  ASSERT_THAT(creds, IsOk());
  EXPECT_EQ(creds->elem.name.Local, "Credentials");
  auto cd = WrapNodeDecoder(t, creds->elem);
  auto ak = cd.Token();
  EXPECT_EQ(*WrapNodeDecoder(t, ak->elem).Value(), "AK");
  Tokenizer missing("<R><A/></R>");
  EXPECT_EQ(root(missing).GetElement("B").error().Message(), "B node not found");
}

TEST(XMLDecoder, AttributePrefixesRestored) {
  Tokenizer t("<r><c xmlns:p=\"urn:x\" p:k=\"v\"/></r>");
  auto n = root(t).Token();
  ASSERT_THAT(n, IsOk());
  bool found = false;
  for (const auto& a : n->elem.Attrs)
    if (a.name.Local == "k") {
      // The tokenizer stores urn:x here; Token turns it back into the prefix.
      EXPECT_EQ(a.name.Space, "p");
      found = true;
    }
  EXPECT_TRUE(found);
}
