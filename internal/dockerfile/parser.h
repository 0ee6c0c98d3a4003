#pragma once
// A reader of the Dockerfile syntax: parser directives (the escape
// character), comments, line continuations and heredocs. It gives the
// instructions in file order as written; judging them is the callers' work.
#include <string>
#include <string_view>
#include <vector>

#include "internal/common/result.h"

namespace kestrix::dockerfile {

struct Heredoc {
  std::string Name;     // the terminator word, unquoted
  std::string Content;  // the body, every line followed by "\n"
  bool Chomp = false;   // "<<-": leading tabs of the terminator line ignored
};

struct Instruction {
  // The first word, lower-cased; any word, known keyword or not.
  std::string Keyword;
  // The logical line, keyword included: continuation characters removed,
  // continued lines appended without line breaks, comment lines left out.
  std::string Original;
  int StartLine = 0;  // 1-based physical lines, heredoc bodies included
  int EndLine = 0;
  std::vector<Heredoc> Heredocs;
};

// The instructions of content, or the first syntax error ("file with no
// instructions" for a file holding none).
Result<std::vector<Instruction>> Parse(std::string_view content);

}  // namespace kestrix::dockerfile
