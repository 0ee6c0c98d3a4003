/*
 * Checks that differing spellings of a date parse to one instant, that failures list each layout
 * tried, and that impossible days are refused.
 */
#include <gtest/gtest.h>

#include "wexby/time/time.h"
#include "internal/testutil/matchers.h"

using namespace wexby::time;

TEST(Time, HTTPDates) {
  auto want = FromCivil(1994, 11, 6, 8, 49, 37);
  // The inputs vary the day's padding, the year's length and the field order. The last one names
  // the wrong weekday and still has to parse.
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 6 Nov 94 08:49:37 GMT",
                        "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Mon, 06 Nov 1994 08:49:37 GMT"}) {
    auto r = ParseHTTPDate(s);
    ASSERT_TRUE(r.ok()) << s << ": " << r.error().Message();
    EXPECT_EQ(*r, want) << s;
  }
  EXPECT_EQ(FormatHTTPDate(want), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(Time, HTTPDateErrorListsFiveFormats) {
  auto r = ParseHTTPDate("");
  ASSERT_FALSE(r.ok());
  std::string m = r.error().Message();
  EXPECT_EQ(m.rfind("unable to parse time string, parse errors:", 0), 0u) << m;
  // Each failed layout adds one line break to the message, so the count equals the number of HTTP
  // layouts.
  EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 5) << m;
  EXPECT_NE(m.find("\n * \"Mon, 02 Jan 2006 15:04:05 GMT\": "), std::string::npos);
}

TEST(Time, DateTimes) {
  // The last case carries an offset, so 12:00 at +02:00 is expected as 10:00 UTC.
  struct Case {
    const char* in;
    TimePoint want;
  } cases[] = {
      {"2024-02-29T12:00:00Z", FromCivil(2024, 2, 29, 12, 0, 0)},
      {"2024-02-29T12:00:00.123Z", FromCivil(2024, 2, 29, 12, 0, 0, 123000000)},
      {"2024-02-29T12:00:00", FromCivil(2024, 2, 29, 12, 0, 0)},
      {"2024-02-29T12:00:00+02:00", FromCivil(2024, 2, 29, 10, 0, 0)},
  };
  for (const auto& c : cases) {
    auto r = ParseDateTime(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().Message();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  auto bad = ParseDateTime("");
  ASSERT_FALSE(bad.ok());
  std::string m = bad.error().Message();
  EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 4) << m;
  // 2023 isn't a leap year: the text fits the first layout completely and fails only at the
  // closing day check.
  EXPECT_THAT(ParseDateTime("2023-02-29T12:00:00Z"),
              ::kestrix::testutil::HasMessage(::testing::HasSubstr(": day out of range")));
}
