/*
 * Parses service timestamps by trying a list of layouts and converts between UTC calendar fields
 * and nanoseconds since 1970. tryParse runs a new Parser for each layout; the first one that
 * consumes the whole text has its fields turned into an instant by FromCivil, less the zone
 * offset. When none fits, the collected messages become one error. The formatters go the other
 * way, through ToCivil, and the day arithmetic there is the inverse of the one used by FromCivil.
 */
#include "wexby/time/time.h"

#include <cctype>
#include <cstdio>

#include "internal/common/format.h"

namespace wexby::time {

namespace {
const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* kMonths[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"};

// Days since 1970-01-01. Years are counted from March so that the leap day comes last. For
// 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
// gives 0.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 to round down.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table.
int daysIn(int m, int y) {
  static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : d[m - 1];
}

bool ieq(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Layout elements in the reference-time notation (Mon Jan 2 15:04:05 2006).
const std::vector<std::string> kElems = {"Monday", "Mon", "January", "Jan", "2006", "01", "02", "_2", "06", "15", "04", "05",
                                         ".999999999", "Z07:00", "MST", "GMT", "2"};

// Matches one text against one layout. Both are held by reference and must outlive the parser.
// Fields that the layout doesn't mention stay zero.
struct Parser {
  const std::string& text;
  const std::string& layout;
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, offset = 0;
  long nanos = 0;
  std::string err;

  // Returns false so that callers can record the message and leave in one statement.
  bool fail(const std::string& value, const std::string& elem) {
    err = kestrix::Sprintf("parsing time %q as %q: cannot parse %q as %q", text, layout, value, elem);
    return false;
  }
  std::string rest() const { return text.substr(pos); }
  // Takes up to maxN digits. With fewer than minN it puts pos back, so the message quotes the text
  // from the start of the number.
  bool digits(int minN, int maxN, int& out, const std::string& elem) {
    size_t start = pos;
    while (pos < text.size() && pos - start < static_cast<size_t>(maxN) && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    if (pos - start < static_cast<size_t>(minN)) {
      pos = start;
      return fail(rest(), elem);
    }
    out = std::stoi(text.substr(start, pos - start));
    return true;
  }
  // Ignores case and stores a zero-based index. With abbr only the first three letters are
  // compared and consumed, so "Sunday" leaves "day" for the next layout element to reject.
  bool name(const char* const* list, int n, bool abbr, int& idx, const std::string& elem) {
    for (int i = 0; i < n; ++i) {
      std::string w = abbr ? std::string(list[i]).substr(0, 3) : list[i];
      if (pos + w.size() <= text.size() && ieq(text.substr(pos, w.size()), w)) {
        pos += w.size();
        idx = i;
        return true;
      }
    }
    return fail(rest(), elem);
  }
  // Pads or cuts to nine digits: ".5" becomes 500000000 nanoseconds, and a tenth digit is dropped.
  // A point or comma without a digit after it is left in place.
  void fraction() {
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',') && pos + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[pos + 1]))) {
      size_t s = ++pos;
      while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
      std::string f = text.substr(s, pos - s);
      f = f.substr(0, 9);
      while (f.size() < 9) f += '0';
      nanos = std::stol(f);
    }
  }
  bool run() {
    size_t lp = 0;
    while (lp < layout.size()) {
      std::string elem;
      // The first match wins, so the order of kElems matters: "Monday" must precede "Mon",
      // "January" precede "Jan", and "2006" precede "2".
      for (const auto& e : kElems)
        if (layout.compare(lp, e.size(), e) == 0) {
          elem = e;
          break;
        }
      if (elem.empty()) {
        // Characters that belong to no layout element must match exactly, including case.
        if (pos >= text.size() || text[pos] != layout[lp]) return fail(rest(), layout.substr(lp));
        ++pos;
        ++lp;
        continue;
      }
      lp += elem.size();
      int idx = 0;
      // Weekday names must be valid, but idx is then dropped, so a weekday that contradicts the
      // date is accepted. Two-digit years turn at 69: 94 gives 1994, 69 gives 1969 and 68 gives
      // 2068. A fraction is taken right after the seconds whether or not the layout has one, which
      // is why its own element does nothing.
      if (elem == "Monday") { if (!name(kDays, 7, false, idx, elem)) return false; }
      else if (elem == "Mon") { if (!name(kDays, 7, true, idx, elem)) return false; }
      else if (elem == "January") { if (!name(kMonths, 12, false, idx, elem)) return false; month = idx + 1; }
      else if (elem == "Jan") { if (!name(kMonths, 12, true, idx, elem)) return false; month = idx + 1; }
      else if (elem == "2006") { if (!digits(4, 4, year, elem)) return false; }
      else if (elem == "06") { if (!digits(2, 2, year, elem)) return false; year += year >= 69 ? 1900 : 2000; }
      else if (elem == "01") { if (!digits(2, 2, month, elem)) return false; if (month < 1 || month > 12) return outOfRange("month"); }
      else if (elem == "02") { if (!digits(2, 2, day, elem)) return false; }
      else if (elem == "_2") { if (pos < text.size() && text[pos] == ' ') ++pos; if (!digits(1, 2, day, elem)) return false; }
      else if (elem == "2") { if (!digits(1, 2, day, elem)) return false; }
      else if (elem == "15") { if (!digits(1, 2, hour, elem)) return false; if (hour > 23) return outOfRange("hour"); }
      else if (elem == "04") { if (!digits(2, 2, minute, elem)) return false; if (minute > 59) return outOfRange("minute"); }
      else if (elem == "05") { if (!digits(2, 2, second, elem)) return false; if (second > 59) return outOfRange("second"); fraction(); }
      else if (elem == ".999999999") { /* taken after the seconds */ }
      else if (elem == "GMT") { if (text.compare(pos, 3, "GMT") != 0) return fail(rest(), elem); pos += 3; }
      else if (elem == "MST") {
        // Three to five capitals count as a zone name. The name isn't looked up and offset stays
        // 0, so the time is read as UTC.
        size_t s = pos;
        while (pos < text.size() && std::isupper(static_cast<unsigned char>(text[pos]))) ++pos;
        if (pos - s < 3 || pos - s > 5) { pos = s; return fail(rest(), elem); }
      } else if (elem == "Z07:00") {
        if (pos < text.size() && text[pos] == 'Z') { ++pos; continue; }
        // The length test comes first, as the later ones index up to pos + 5.
        if (pos + 6 > text.size() || (text[pos] != '+' && text[pos] != '-') || text[pos + 3] != ':' ||
            !std::isdigit(static_cast<unsigned char>(text[pos + 1])) || !std::isdigit(static_cast<unsigned char>(text[pos + 2])) ||
            !std::isdigit(static_cast<unsigned char>(text[pos + 4])) || !std::isdigit(static_cast<unsigned char>(text[pos + 5])))
          return fail(rest(), elem);
        int sign = text[pos] == '-' ? -1 : 1;
        int oh = std::stoi(text.substr(pos + 1, 2)), om = std::stoi(text.substr(pos + 4, 2));
        if (oh > 24 || om > 59) return outOfRange("time zone offset");
        // Seconds east of UTC: "-05:30" gives -19800.
        offset = sign * (oh * 3600 + om * 60);
        pos += 6;
      }
    }
    if (pos != text.size()) {
      err = kestrix::Sprintf("parsing time %q: extra text: %q", text, rest());
      return false;
    }
    // Checked last because the month and year may follow the day in a layout, and February's
    // length needs both.
    if (day < 1 || day > daysIn(month ? month : 1, year)) return outOfRange("day");
    return true;
  }
  bool outOfRange(const char* what) {
    err = kestrix::Sprintf("parsing time %q: %s out of range", text, what);
    return false;
  }
};

// Holds one pair of layout and message per failed attempt, in the order tried.
class ParseErrors : public kestrix::ErrorBase {
 public:
  std::vector<std::pair<std::string, std::string>> list;
  std::string Message() const override {
    std::string out = "parse errors:";
    for (const auto& [f, e] : list) out += kestrix::Sprintf("\n * %q: %v", f, e);
    return out;
  }
};
}  // namespace

// Reads the fields as UTC without checking them. Nanoseconds in 64 bits reach only from about 1677
// to 2262.
TimePoint FromCivil(int year, int month, int day, int hour, int minute, int second, long nanos) {
  long long days = daysFromCivil(year, month, day);
  long long secs = days * 86400 + hour * 3600LL + minute * 60LL + second;
  return TimePoint(std::chrono::nanoseconds(secs * 1000000000LL + nanos));
}

Civil ToCivil(TimePoint t) {
  long long ns = t.time_since_epoch().count();
  long long secs = ns / 1000000000LL;
  long nanos = static_cast<long>(ns % 1000000000LL);
  // Together with the step for rem below, this rounds down for instants before 1970: -1 ns becomes
  // second -1 with 999999999 nanoseconds, then day -1 with rem 86399, which is 23:59:59 on
  // 1969-12-31.
  if (nanos < 0) {
    nanos += 1000000000L;
    --secs;
  }
  long long days = secs / 86400, rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // Undoes daysFromCivil. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10,
  // hence day 1 of month 1. Months 1 and 2 belong to the March-based year before, so the year gets
  // 1 added back: 1969 becomes 1970.
  long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  // Day 0 was a Thursday, and (0 + 11) % 7 is 4. Adding 11 rather than 4 keeps the sum positive
  // for negative days: -1 gives 3, Wednesday.
  Civil c{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d), static_cast<int>(rem / 3600),
          static_cast<int>(rem % 3600 / 60), static_cast<int>(rem % 60), nanos, static_cast<int>(((days % 7) + 11) % 7)};
  return c;
}

kestrix::Result<TimePoint> tryParse(const std::string& text, const std::vector<std::string>& layouts) {
  auto errs = std::make_shared<ParseErrors>();
  for (const auto& l : layouts) {
    Parser p{text, l};
    // Local time minus its offset is UTC: 12:00 at +02:00 becomes 10:00.
    if (p.run()) return FromCivil(p.year, p.month, p.day, p.hour, p.minute, p.second, p.nanos) - std::chrono::seconds(p.offset);
    errs->list.emplace_back(l, p.err);
  }
  return kestrix::Error::Wrap("unable to parse time string, " + errs->Message(), kestrix::Error(errs));
}

kestrix::Result<TimePoint> ParseHTTPDate(const std::string& text) {
  // "02" wants two digits, while "_2" takes one or two after an optional space, so "6 Nov" falls
  // through to the second layout.
  static const std::vector<std::string> layouts = {
      "Mon, 02 Jan 2006 15:04:05 GMT", "Mon, _2 Jan 2006 15:04:05 GMT", "Mon, _2 Jan 06 15:04:05 GMT",
      "Monday, 02-Jan-06 15:04:05 MST", "Mon Jan _2 15:04:05 2006"};
  return tryParse(text, layouts);
}

kestrix::Result<TimePoint> ParseDateTime(const std::string& text) {
  // The bare Z ending the first layout is a literal character, not a zone element. Text without a
  // zone fits the second and is read as UTC.
  static const std::vector<std::string> layouts = {"2006-01-02T15:04:05.999999999Z", "2006-01-02T15:04:05",
                                                   "2006-01-02T15:04:05.999999999Z07:00", "2006-01-02T15:04:05Z07:00"};
  return tryParse(text, layouts);
}

std::string FormatHTTPDate(TimePoint t) {
  Civil c = ToCivil(t);
  char buf[64];
  // The names come from the English tables cut to three letters, so the locale has no effect on
  // them.
  std::snprintf(buf, sizeof buf, "%.3s, %02d %.3s %04d %02d:%02d:%02d GMT", kDays[c.weekday], c.day, kMonths[c.month - 1], c.year,
                c.hour, c.minute, c.second);
  return buf;
}

std::string FormatDateTime(TimePoint t) {
  Civil c = ToCivil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  std::string out = buf;
  // 123000000 prints as ".123". As nanos isn't zero, trimming stops at a digit before it can reach
  // the point.
  if (c.nanos) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09ld", c.nanos);
    std::string fs = f;
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  return out + "Z";
}

}  // namespace wexby::time
