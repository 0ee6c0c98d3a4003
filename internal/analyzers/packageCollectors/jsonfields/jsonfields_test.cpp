#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrix::analyzers::packageCollectors::jsonfields {
namespace {

struct Info {
  std::string Version;
  bool Dev = false;
};

Error Decode(const Json& v, Info& out) { return Object(v, Key{"version", out.Version}, Key{"dev", out.Dev}); }

struct Lock {
  int LockfileVersion = 0;
  std::map<std::string, Info> Packages;
};

Error decodeLock(std::string_view text, Lock& out) {
  auto doc = Parse(text);
  if (!doc.ok()) return doc.error();
  return Object(*doc, Key{"lockfileVersion", out.LockfileVersion}, Key{"packages", out.Packages});
}

TEST(JsonFields, ExactKeyFirstThenIgnoringCase) {
  struct Case {
    std::string text;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"version":"1"})", "1"},
           {R"({"VERSION":"2"})", "2"},
           {R"({"Version":"3","version":"4"})", "4"},
           {R"({"version":"5","Version":"6"})", "5"},
           {R"({"versions":"7"})", ""},
           {R"({"version":null})", ""},
       }) {
    Info info;
    auto doc = Parse(c.text);
    ASSERT_TRUE(doc.ok()) << c.text;
    EXPECT_TRUE(Decode(*doc, info).ok()) << c.text;
    EXPECT_EQ(info.Version, c.want) << c.text;
  }
}

TEST(JsonFields, WrongTypeFailsTheRecordWithTheFieldNamed) {
  struct Case {
    std::string text;
    std::string fragment;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"lockfileVersion":"3"})", "field lockfileVersion: cannot unmarshal string into a value of type integer"},
           {R"({"lockfileVersion":3.5})", "cannot unmarshal number"},
           {R"({"packages":[]})", "field packages: cannot unmarshal array into a value of type object"},
           {R"({"packages":{"a":{"dev":"yes"}}})", "field packages: key a: field dev: cannot unmarshal string"},
           {R"({"packages":{"a":{"version":1}}})", "cannot unmarshal number into a value of type string"},
           {R"([1,2])", "cannot unmarshal array into a value of type object"},
       }) {
    Lock lock;
    Error e = decodeLock(c.text, lock);
    ASSERT_TRUE(e) << c.text;
    EXPECT_THAT(e.Message(), testing::HasSubstr(c.fragment)) << c.text;
  }
}

TEST(JsonFields, DecodesNestedRecordsAndIgnoresUnknownKeys) {
  Lock lock;
  ASSERT_TRUE(decodeLock(R"({"lockfileVersion":2,"name":"x","packages":{"":{},
      "node_modules/a":{"version":"1.0.0","dev":true,"optional":true},"node_modules/b":null}})",
                         lock)
                  .ok());
  EXPECT_EQ(lock.LockfileVersion, 2);
  ASSERT_EQ(lock.Packages.size(), 3u);
  EXPECT_EQ(lock.Packages["node_modules/a"].Version, "1.0.0");
  EXPECT_TRUE(lock.Packages["node_modules/a"].Dev);
  EXPECT_EQ(lock.Packages["node_modules/b"].Version, "");
}

TEST(JsonFields, MalformedTextIsAnError) {
  for (const char* text : {"", "{", "{\"a\":}", "{} x"}) {
    EXPECT_FALSE(Parse(text).ok()) << text;
  }
}

TEST(JsonFields, ListsAndOutOfRangeNumbers) {
  std::vector<std::string> names;
  auto doc = Parse(R"({"names":["a","b"],"big":9223372036854775808,"huge":4294967296})");
  ASSERT_TRUE(doc.ok());
  EXPECT_TRUE(Member(*doc, "names", names).ok());
  EXPECT_THAT(names, testing::ElementsAre("a", "b"));
  std::int64_t big = 0;
  EXPECT_TRUE(Member(*doc, "big", big));
  int huge = 0;
  EXPECT_TRUE(Member(*doc, "huge", huge));
  std::vector<int> mixed;
  auto bad = Parse(R"([1,"2"])");
  ASSERT_TRUE(bad.ok());
  EXPECT_TRUE(jsonfields::Decode(*bad, mixed));
}

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::jsonfields
