/*
 * Turns a header and rows of text into a bordered grid that is narrowed towards a maximum width.
 * Render first measures every cell, then shrinks column widths, and only then wraps and pads the
 * cells, because wrapping needs the final widths. The same width function serves measuring,
 * wrapping and padding, which keeps the borders aligned. Lengths in columns and lengths in bytes
 * are kept apart, and prefixBytes converts from the first to the second.
 */
#include "internal/cli/table.h"

#include <algorithm>

namespace kestrix::cli {
namespace {

// Display width: one column per UTF-8 code point.
std::size_t width(const std::string& s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a code point and are not counted, so a two-byte letter
  // adds 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Byte length of the first n code points of s.
std::size_t prefixBytes(const std::string& s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

// The result has at least one element: "" gives one empty line, and "a\n" gives "a" and an empty
// line.
std::vector<std::string> splitLines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// Only the space character separates words; a tab stays inside its word. Runs of spaces yield no
// empty words.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The lines of a cell laid out in at most w columns; a word longer than w
// is cut.
std::vector<std::string> wrapCell(const std::string& cell, std::size_t w) {
  // w must be at least 1, or the cutting loop below would remove nothing and never end; Render
  // starts each width at 1 and never goes below it. With w = 4, "to kestrel" becomes "to", "kest",
  // "rel".
  std::vector<std::string> out;
  for (const auto& line : splitLines(cell)) {
    std::string cur;
    for (std::string word : words(line)) {
      while (width(word) > w) {
        if (!cur.empty()) {
          out.push_back(cur);
          cur.clear();
        }
        std::size_t cut = prefixBytes(word, w);
        out.push_back(word.substr(0, cut));
        word.erase(0, cut);
      }
      if (word.empty()) continue;
      if (!cur.empty() && width(cur) + 1 + width(word) > w) {
        out.push_back(cur);
        cur.clear();
      }
      cur += (cur.empty() ? "" : " ") + word;
    }
    // Pushed even when empty, so a blank line inside a cell keeps its place.
    out.push_back(cur);
  }
  return out;
}

std::size_t longestWord(const std::string& cell) {
  std::size_t n = 0;
  for (const auto& line : splitLines(cell)) {
    for (const auto& w : words(line)) n = std::max(n, width(w));
  }
  return n;
}

std::size_t longestLine(const std::string& cell) {
  std::size_t n = 0;
  for (const auto& line : splitLines(cell)) n = std::max(n, width(line));
  return n;
}

std::string pad(const std::string& s, std::size_t w, bool center) {
  std::size_t n = width(s);
  if (n >= w) return s;
  // An odd blank goes to the right: "ab" centred in 5 columns gets 1 before and 2 after.
  std::size_t left = center ? (w - n) / 2 : 0;
  return std::string(left, ' ') + s + std::string(w - n - left, ' ');
}

}  // namespace

std::string Table::Render() const {
  std::size_t cols = header_.size();
  for (const auto& r : rows_) cols = std::max(cols, r.size());
  if (cols == 0) return "";
  auto cellAt = [&](const std::vector<std::string>& r, std::size_t i) { return i < r.size() ? r[i] : std::string(); };

  // floors holds the longest word of each column, the least width that needs no cutting.
  std::vector<std::size_t> widths(cols, 1), floors(cols, 1);
  auto measure = [&](const std::vector<std::string>& r) {
    for (std::size_t i = 0; i < cols; ++i) {
      widths[i] = std::max(widths[i], longestLine(cellAt(r, i)));
      floors[i] = std::max(floors[i], longestWord(cellAt(r, i)));
    }
  };
  measure(header_);
  for (const auto& r : rows_) measure(r);

  // Borders and one blank on each side of a cell: 3 per column plus 1.
  auto total = [&] {
    std::size_t t = 3 * cols + 1;
    for (auto w : widths) t += w;
    return t;
  };
  // Narrow the widest column that can still give up a column without
  // cutting words; then cut words if the table still does not fit.
  for (bool cutWords : {false, true}) {
    // Ties go to the leftmost column. Widths 10 and 8 with a limit of 20 start at a total of 25
    // and shrink to 6 and 7, if no floor stops them.
    while (total() > maxWidth_) {
      std::size_t best = cols;
      for (std::size_t i = 0; i < cols; ++i) {
        std::size_t floor = cutWords ? 1 : floors[i];
        if (widths[i] > floor && (best == cols || widths[i] > widths[best])) best = i;
      }
      // No column can shrink further in this pass. After the second pass all widths are 1, and a
      // table that is still too wide is drawn as it is.
      if (best == cols) break;
      --widths[best];
    }
  }

  std::string border = "+";
  for (auto w : widths) border += std::string(w + 2, '-') + "+";
  border += "\n";

  auto renderRow = [&](const std::vector<std::string>& r, bool center) {
    std::vector<std::vector<std::string>> lines(cols);
    std::size_t height = 1;
    for (std::size_t i = 0; i < cols; ++i) {
      lines[i] = wrapCell(cellAt(r, i), widths[i]);
      height = std::max(height, lines[i].size());
    }
    std::string out;
    for (std::size_t l = 0; l < height; ++l) {
      out += "|";
      for (std::size_t i = 0; i < cols; ++i) {
        std::string text = l < lines[i].size() ? lines[i][l] : "";
        out += " " + pad(text, widths[i], center) + " |";
      }
      out += "\n";
    }
    return out;
  };

  std::string out = border;
  if (!header_.empty()) out += renderRow(header_, true) + border;
  for (const auto& r : rows_) out += renderRow(r, false) + border;
  return out;
}

}  // namespace kestrix::cli
