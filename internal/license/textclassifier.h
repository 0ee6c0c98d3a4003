#pragma once
// Our licence-text matcher: names the licences of a shipped corpus whose
// text a file holds, by the share of each licence's word trigrams found in
// the file's normalised words.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::license {

inline constexpr const char* kMatchTypeLicense = "License";

struct TextMatch {
  std::string Name;       // SPDX identifier
  std::string MatchType;  // "License" for a full licence text
  double Confidence = 0;  // share of the licence's trigrams present
  bool operator==(const TextMatch&) const = default;
};

// What the file classifier needs of a text classifier.
class LicenseTextClassifier {
 public:
  virtual ~LicenseTextClassifier() = default;
  virtual std::vector<TextMatch> Match(std::string_view contents) const = 0;
};

class CorpusClassifier : public LicenseTextClassifier {
 public:
  struct Entry {
    std::string ID;
    std::string Text;
  };
  // Fails when an entry holds too little text to be told apart.
  static Result<std::unique_ptr<CorpusClassifier>> New(const std::vector<Entry>& corpus);
  // Over the corpus built into the program.
  static Result<std::unique_ptr<CorpusClassifier>> NewDefault();

  std::vector<TextMatch> Match(std::string_view contents) const override;

 private:
  using Shingles = std::unordered_set<std::uint64_t>;
  struct Licence {
    std::string ID;
    Shingles Trigrams;
  };
  // Two licences that share most of their text, with what only each has.
  struct Pair {
    std::size_t A, B;
    Shingles OnlyA, OnlyB;
  };
  static Shingles trigrams(std::string_view text);
  static double coverage(const Shingles& part, const Shingles& in);

  std::vector<Licence> licences_;
  std::vector<Pair> pairs_;
};

// Lower-case words of a licence text: copyright lines and "<placeholder>"
// fields left out, "licence" spelt "license".
std::vector<std::string> NormalizedWords(std::string_view text);

}  // namespace kestrix::license
