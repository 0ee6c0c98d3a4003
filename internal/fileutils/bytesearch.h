#pragma once
// Looks for several byte strings in one pass over a buffer: for each string
// two of its bytes (the rarest in executables) are compared at every
// position, many positions at a time, and only where both agree is the whole
// string compared.
#include <cstddef>
#include <string>
#include <vector>

namespace kestrix::fileutils {

class MultiByteSearch {
 public:
  // The patterns are kept by reference: they must outlive the search.
  explicit MultiByteSearch(const std::vector<std::string>& patterns);

  // Sets found[i] for every pattern i not yet found that occurs whole in
  // [data, data + n); found has one flag per pattern. Gives the number of
  // patterns it found now.
  std::size_t Scan(const char* data, std::size_t n, std::vector<bool>& found) const;

  // The length of the longest pattern.
  std::size_t Longest() const { return longest_; }

  // The two positions of a pattern whose bytes are compared first.
  struct Anchor {
    const std::string* pattern;
    std::size_t index;  // in the list given
    std::size_t first, second;
  };
  const std::vector<Anchor>& Anchors() const { return anchors_; }

 private:
  std::vector<Anchor> anchors_;  // the non-empty patterns
  std::size_t longest_ = 0;
};

}  // namespace kestrix::fileutils
