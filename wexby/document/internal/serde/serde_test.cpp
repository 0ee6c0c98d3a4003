/*
 * Exercises field discovery, index paths and value unwrapping on small records. The records differ
 * in how they embed Left and Right, so that one name is reached by several paths. The tests then
 * compare the surviving names and paths, and check by address which location a walk ends at.
 */
#include "wexby/document/internal/serde/serde.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace wexby::document::serde {
namespace {

struct Left {
  std::string A, L;
  static std::string DocumentTypeName() { return "Left"; }
  static void DescribeDocument(RecordBuilder<Left>& b) { b.Field("A", &Left::A).Field("L", &Left::L); }
};
struct Right {
  std::string A;
  static std::string DocumentTypeName() { return "Right"; }
  static void DescribeDocument(RecordBuilder<Right>& b) { b.Field("A", &Right::A); }
};
struct RightTagged {
  std::string X;
  static std::string DocumentTypeName() { return "RightTagged"; }
  static void DescribeDocument(RecordBuilder<RightTagged>& b) { b.Field("X", &RightTagged::X, "A"); }
};
// Both embedded records offer an untagged "A" at the same depth, so neither wins.
struct Clash {
  Left l;
  Right r;
  static std::string DocumentTypeName() { return "Clash"; }
  static void DescribeDocument(RecordBuilder<Clash>& b) { b.Embed("Left", &Clash::l).Embed("Right", &Clash::r); }
};
// Here the second "A" comes from a tag, which breaks the tie in its favour.
struct TagWins {
  Left l;
  RightTagged r;
  static std::string DocumentTypeName() { return "TagWins"; }
  static void DescribeDocument(RecordBuilder<TagWins>& b) { b.Embed("Left", &TagWins::l).Embed("RightTagged", &TagWins::r); }
};
// The outer "A" has a path of length 1 and beats both embedded ones, whose paths have length 2.
struct OuterWins {
  std::string A;
  Left l;
  Right r;
  static std::string DocumentTypeName() { return "OuterWins"; }
  static void DescribeDocument(RecordBuilder<OuterWins>& b) {
    b.Field("A", &OuterWins::A).Embed("Left", &OuterWins::l).Embed("Right", &OuterWins::r);
  }
};
// One record type is embedded directly and through a pointer. After the pointer is stripped both
// are the same type, so its fields count as duplicates.
struct Twice {
  Left a;
  Ptr<Left> b;
  static std::string DocumentTypeName() { return "Twice"; }
  static void DescribeDocument(RecordBuilder<Twice>& b) { b.Embed("Left", &Twice::a).Embed("Left", &Twice::b); }
};
// Covers tag forms and visibility together. "-" drops a field even when an option follows, and an
// empty first part keeps the declared name.
struct Tags {
  int32_t Drop = 0, DropToo = 0, Keep = 0, Named = 0, hidden = 0;
  Right inner;  // embedded but not exported
  static std::string DocumentTypeName() { return "Tags"; }
  static void DescribeDocument(RecordBuilder<Tags>& b) {
    b.Field("Drop", &Tags::Drop, "-")
        .Field("DropToo", &Tags::DropToo, "-,omitempty")
        .Field("Keep", &Tags::Keep, ",omitempty")
        .Field("Named", &Tags::Named, "name,omitempty,other")
        .Field("hidden", &Tags::hidden, "", false)
        .Embed("right", &Tags::inner, "", false);
  }
};
struct Holder {
  Ptr<Left> left;
  std::string Own;
  static std::string DocumentTypeName() { return "Holder"; }
  static void DescribeDocument(RecordBuilder<Holder>& b) { b.Embed("Left", &Holder::left).Field("Own", &Holder::Own); }
};

std::vector<std::string> names(const Type* t) {
  std::vector<std::string> out;
  for (const auto& f : GetStructFields(t).All()) out.push_back(f.Name);
  return out;
}

TEST(SerdeTest, ParseTag) {
  struct Case {
    std::string tag, name;
    bool ignore, omit;
  } cases[] = {
      {"", "", false, false},        {"-", "", true, false},          {"-,omitempty", "", true, true},
      {",omitempty", "", false, true}, {"name,omitempty,other", "name", false, true}, {"name,other", "name", false, false},
  };
  for (const auto& c : cases) {
    Tag t = ParseTag(c.tag);
    EXPECT_EQ(t.Name, c.name) << c.tag;
    EXPECT_EQ(t.Ignore, c.ignore) << c.tag;
    EXPECT_EQ(t.OmitEmpty, c.omit) << c.tag;
  }
}

TEST(SerdeTest, FieldConflicts) {
  // Only "A" is in conflict; "L" exists in Left alone and survives.
  EXPECT_EQ(names(TypeFor<Clash>()), (std::vector<std::string>{"L"}));
  // "L" has path {0, 1} and "A" has {1, 0}, so path order puts "L" first although "A" sorts before
  // it by name.
  EXPECT_EQ(names(TypeFor<TagWins>()), (std::vector<std::string>{"L", "A"}));
  EXPECT_EQ(GetStructFields(TypeFor<TagWins>()).FieldByName("A").first.Index, (std::vector<int>{1, 0}));
  EXPECT_EQ(names(TypeFor<OuterWins>()), (std::vector<std::string>{"A", "L"}));
  EXPECT_EQ(GetStructFields(TypeFor<OuterWins>()).FieldByName("A").first.Index, (std::vector<int>{0}));
  // Both "A" and "L" are reached twice at the same depth, so nothing remains.
  EXPECT_TRUE(names(TypeFor<Twice>()).empty());
}

TEST(SerdeTest, TagsAndExport) {
  const auto& f = GetStructFields(TypeFor<Tags>());
  // "hidden" is left out, but "A" comes through the unexported embedded record because "A" itself
  // is exported.
  EXPECT_EQ(names(TypeFor<Tags>()), (std::vector<std::string>{"Keep", "name", "A"}));
  EXPECT_TRUE(f.All()[0].Tag.OmitEmpty);
  EXPECT_FALSE(f.All()[0].NameFromTag);
  EXPECT_TRUE(f.All()[1].NameFromTag);
  EXPECT_EQ(&GetStructFields(TypeFor<Tags>()), &f);  // served from the cache
}

TEST(SerdeTest, FieldByNamePrefersExactMatch) {
  struct Case {
    std::string ask;
    bool found;
    std::vector<int> index;
  };
  const auto& f = GetStructFields(TypeFor<Tags>());
  // "NAME" and "keep" match only through the case-blind fallback. The paths count declared fields,
  // ignored ones included, so "Keep" is 2 rather than 0. An ignored field cannot be found by name.
  for (const auto& c : {Case{"name", true, {3}}, Case{"NAME", true, {3}}, Case{"keep", true, {2}}, Case{"Drop", false, {}}}) {
    auto [field, found] = f.FieldByName(c.ask);
    EXPECT_EQ(found, c.found) << c.ask;
    if (found) {
      EXPECT_EQ(field.Index, c.index) << c.ask;
    }
  }
}

TEST(SerdeTest, FieldByIndexThroughNullPointer) {
  Holder h;
  // The path is {0, 0}: the embedded pointer, then "A" in its target.
  auto path = GetStructFields(TypeFor<Holder>()).FieldByName("A").first.Index;
  // Reading must not change the record, so a null pointer on the path is reported as not found and
  // stays null.
  auto [v, found] = EncoderFieldByIndex(ValueOf(h), path);
  EXPECT_FALSE(found);
  EXPECT_EQ(h.left, nullptr);
  // Writing needs a place to store to, so the same path now allocates Left and ends at its "A".
  Value d = DecoderFieldByIndex(ValueOf(h), path);
  ASSERT_NE(h.left, nullptr);
  EXPECT_EQ(d.ptr, &h.left->A);
}

TEST(SerdeTest, IsZeroValue) {
  // The cases below hold pointers to these locals, which must stay alive until the loop has run.
  List<int32_t> none, empty = std::vector<int32_t>{};
  std::string text;
  Left rec;
  double negZero = -0.0, nan = std::nan("");
  Ptr<int32_t> nullPtr;
  // The holder counts as filled even though the text inside it is empty, because only the holder
  // is examined.
  Any nothing, something = Any::Of(std::string());
  Map<std::string, int32_t> noMap;
  struct Case {
    const char* what;
    Value v;
    bool zero;
  } cases[] = {
      {"absent list", ValueOf(none), true},   {"empty list", ValueOf(empty), false}, {"empty text", ValueOf(text), true},
      {"record", ValueOf(rec), false},        {"-0", ValueOf(negZero), true},        {"NaN", ValueOf(nan), false},
      {"null pointer", ValueOf(nullPtr), true}, {"empty any", ValueOf(nothing), true}, {"any holding text", ValueOf(something), false},
      {"absent map", ValueOf(noMap), true},   {"absent", Value{}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsZeroValue(c.v), c.zero) << c.what;
}

TEST(SerdeTest, IndirectAndValueElem) {
  Ptr<Ptr<int32_t>> pp;
  // Both pointers start out null; this one call allocates the outer and the inner target.
  Value v = Indirect(ValueOf(pp), false);
  ASSERT_NE(pp, nullptr);
  ASSERT_NE(*pp, nullptr);
  EXPECT_EQ(v.ptr, pp->get());
  // Decoding a null stops at the innermost pointer, the one to clear.
  Value n = Indirect(ValueOf(pp), true);
  // pp.get() is the address of the inner pointer itself, not of the integer it points to.
  EXPECT_EQ(n.ptr, pp.get());
  EXPECT_EQ(ValueElem(ValueOf(pp)).ptr, pp->get());
  Ptr<int32_t> none;
  // Unlike Indirect, ValueElem does not allocate for a null pointer.
  EXPECT_TRUE(ValueElem(ValueOf(none)).IsAbsent());
  // Two layers are unwrapped here: the holder first, then the pointer inside it.
  Any a = Any::Of(Ptr<int32_t>(std::make_shared<int32_t>(4)));
  EXPECT_EQ(*static_cast<int32_t*>(ValueElem(ValueOf(a)).ptr), 4);
}

TEST(SerdeTest, ConcurrentCallersShareOneEntry) {
  // The type is local to this test, so no other test can have put its entry in the cache.
  struct Fresh {
    std::string A;
    static std::string DocumentTypeName() { return "Fresh"; }
    static void DescribeDocument(RecordBuilder<Fresh>& b) { b.Field("A", &Fresh::A); }
  };
  // The vector is sized before the threads start, so each thread writes its own slot and nothing
  // is reallocated.
  std::vector<const CachedFields*> seen(8);
  std::vector<std::thread> ts;
  // i is captured by value because the loop changes it while threads are running.
  for (size_t i = 0; i < seen.size(); ++i) ts.emplace_back([&, i] { seen[i] = &GetStructFields(TypeFor<Fresh>()); });
  for (auto& t : ts) t.join();
  // Threads that built a list at the same time must still end up with the one stored entry.
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->All().size(), 1u);
}

}  // namespace
}  // namespace wexby::document::serde
