/*
 * Names the licences whose text a file holds by comparing sets of hashed word trigrams. New turns
 * the corpus texts into such sets and works out in advance which licences are variants of one
 * another. Match builds the same kind of set for the file, keeps the licences with enough of their
 * trigrams in it, and then lets the variant pairs knock out the weaker side. Both sides go through
 * NormalizedWords, so a change there shifts the corpus and the files alike.
 */
#include "internal/license/textclassifier.h"

#include <algorithm>
#include <functional>

#include "internal/common/format.h"
#include "internal/license/tables.h"

namespace kestrix::license {

namespace {

// A licence counts as present when this share of its trigrams is found.
constexpr double kThreshold = 0.8;
// Two licences sharing this share of the smaller one's trigrams are
// variants of one text; only the better-supported one is named.
constexpr double kVariantOverlap = 0.5;
// Counted in distinct trigrams. A text of n words has at most n - 2 of them, so an entry needs at
// least 12 words.
constexpr std::size_t kMinTrigrams = 10;

bool isWordChar(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 0x80; }

// Word order matters to the result. std::hash is only sure to repeat its values within one run of
// the program, so these numbers must not be stored.
std::uint64_t hashTrigram(const std::string& a, const std::string& b, const std::string& c) {
  std::hash<std::string> h;
  std::uint64_t x = h(a);
  x = x * 0x9E3779B97F4A7C15ULL ^ h(b);
  x = x * 0x9E3779B97F4A7C15ULL ^ h(c);
  return x;
}

}  // namespace

std::vector<std::string> NormalizedWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    line.reserve(end - i);
    for (std::size_t k = i; k < end; ++k) {
      char c = text[k];
      if (c == '<') {  // a placeholder such as <year>
        std::size_t close = text.find('>', k);
        // A "<" with no ">" on the same line is no placeholder and falls through as an ordinary
        // separator.
        if (close != std::string_view::npos && close < end) {
          k = close;
          line += ' ';
          continue;
        }
      }
      line += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    i = end + 1;
    std::vector<std::string> lineWords;
    std::string w;
    for (unsigned char c : line) {
      if (isWordChar(c)) {
        w += static_cast<char>(c);
      } else if (!w.empty()) {
        lineWords.push_back(std::move(w));
        w.clear();
      }
    }
    if (!w.empty()) lineWords.push_back(std::move(w));
    // Copyright lines name holders and years that differ in every copy.
    if (!lineWords.empty() && lineWords[0] == "copyright") continue;
    for (auto& lw : lineWords) {
      if (lw == "licence") lw = "license";
      if (lw == "licences") lw = "licenses";
      words.push_back(std::move(lw));
    }
  }
  return words;
}

CorpusClassifier::Shingles CorpusClassifier::trigrams(std::string_view text) {
  auto words = NormalizedWords(text);
  Shingles s;
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two words. Five
  // words give three trigrams, two words give none.
  for (std::size_t i = 0; i + 2 < words.size(); ++i) s.insert(hashTrigram(words[i], words[i + 1], words[i + 2]));
  return s;
}

double CorpusClassifier::coverage(const Shingles& part, const Shingles& in) {
  // Avoids 0 / 0. The share is of part alone, so swapping the arguments changes the result.
  if (part.empty()) return 0;
  std::size_t n = 0;
  for (auto t : part) n += in.count(t);
  return static_cast<double>(n) / static_cast<double>(part.size());
}

Result<std::unique_ptr<CorpusClassifier>> CorpusClassifier::New(const std::vector<Entry>& corpus) {
  std::unique_ptr<CorpusClassifier> c(new CorpusClassifier());
  for (const auto& e : corpus) {
    Licence l{e.ID, trigrams(e.Text)};
    if (l.Trigrams.size() < kMinTrigrams) return Errorf("licence text %q is too short to classify by", e.ID);
    c->licences_.push_back(std::move(l));
  }
  for (std::size_t a = 0; a < c->licences_.size(); ++a) {
    for (std::size_t b = a + 1; b < c->licences_.size(); ++b) {
      const auto& ta = c->licences_[a].Trigrams;
      const auto& tb = c->licences_[b].Trigrams;
      const auto& smaller = ta.size() <= tb.size() ? ta : tb;
      const auto& larger = ta.size() <= tb.size() ? tb : ta;
      // Measured against the smaller set, so a short text inside a long one still counts: 30
      // shared trigrams of 40 and 400 give 0.75, where the larger set would give 0.075.
      if (coverage(smaller, larger) < kVariantOverlap) continue;
      Pair p{a, b, {}, {}};
      for (auto t : ta) {
        if (!tb.count(t)) p.OnlyA.insert(t);
      }
      for (auto t : tb) {
        if (!ta.count(t)) p.OnlyB.insert(t);
      }
      c->pairs_.push_back(std::move(p));
    }
  }
  return c;
}

Result<std::unique_ptr<CorpusClassifier>> CorpusClassifier::NewDefault() {
  std::vector<Entry> corpus;
  for (std::size_t i = 0; i < tables::kCorpusCount; ++i) corpus.push_back({tables::kCorpus[i].ID, tables::kCorpus[i].Text});
  return New(corpus);
}

std::vector<TextMatch> CorpusClassifier::Match(std::string_view contents) const {
  Shingles file = trigrams(contents);
  std::vector<double> cov(licences_.size());
  std::vector<bool> keep(licences_.size());
  for (std::size_t i = 0; i < licences_.size(); ++i) {
    cov[i] = coverage(licences_[i].Trigrams, file);
    keep[i] = cov[i] >= kThreshold;
  }
  // Of two variants both present, the one whose own wording the file holds
  // more of wins (BSD-3-Clause over BSD-2-Clause only when the third clause
  // is there); with nothing to tell them apart, the fuller match wins.
  for (const auto& p : pairs_) {
    // A licence that has lost an earlier pair can't knock out another one, so the order of the
    // pairs matters.
    if (!keep[p.A] || !keep[p.B]) continue;
    double a = coverage(p.OnlyA, file), b = coverage(p.OnlyB, file);
    if (p.OnlyA.empty()) a = 0;
    if (p.OnlyB.empty()) b = 0;
    // When A's text lies wholly inside B's, OnlyA is empty and a is 0, so one trigram of B's own
    // wording in the file is enough for B to win.
    if (a > b) {
      keep[p.B] = false;
    } else if (b > a) {
      keep[p.A] = false;
    } else if (a < kThreshold) {
      // Equal shares of 0.8 or more mean that the file holds both texts, and both stay. Below that
      // the lower overall coverage goes; if that ties as well, A stays.
      keep[cov[p.A] >= cov[p.B] ? p.B : p.A] = false;
    }
  }
  std::vector<TextMatch> out;
  for (std::size_t i = 0; i < licences_.size(); ++i) {
    if (keep[i]) out.push_back({licences_[i].ID, kMatchTypeLicense, cov[i]});
  }
  // Stable, so licences with equal confidence keep their corpus order.
  std::stable_sort(out.begin(), out.end(), [](const TextMatch& x, const TextMatch& y) { return x.Confidence > y.Confidence; });
  return out;
}

}  // namespace kestrix::license
