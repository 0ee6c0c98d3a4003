#pragma once
// A bordered console table: cells wrap at word boundaries so the table fits
// a maximum width, and a separator line stands between every two rows.
#include <cstddef>
#include <string>
#include <vector>

namespace kestrix::cli {

class Table {
 public:
  explicit Table(std::size_t maxWidth) : maxWidth_(maxWidth) {}

  void SetHeader(std::vector<std::string> header) { header_ = std::move(header); }
  // A cell may hold line breaks; each line is wrapped on its own.
  void Append(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  std::string Render() const;

 private:
  std::size_t maxWidth_;
  std::vector<std::string> header_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace kestrix::cli
