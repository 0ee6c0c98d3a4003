/*
 * Turns the text of a Dockerfile into instructions in one forward pass. Parse cuts the text into
 * physical lines, reads each possible directive, joins continued lines into one logical line,
 * splits off the keyword and checks the arguments. Heredoc bodies are then taken from the same
 * line cursor, so the next instruction starts after the last terminator. The cursor, the line
 * count and the escape character live in Parse; the free helpers keep no state, and the first
 * error ends the pass.
 */
#include "internal/dockerfile/parser.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>

#include "internal/common/format.h"

namespace kestrix::dockerfile {
namespace {

// Spelled out in ASCII, so the answer depends neither on the locale nor on char being signed, as
// it would with std::isspace.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}
// Drops all trailing carriage returns, where physicalLines drops just one: "a\r\r\n" arrives here
// as "a\r" and leaves as "a".
std::string_view trimNewline(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

bool isComment(std::string_view raw) {
  auto s = trimLeft(trimNewline(raw));
  return !s.empty() && s.front() == '#';
}

// Physical lines as a line scanner gives them: cut at "\n", one final "\r"
// dropped, no empty last line after a final "\n".
std::vector<std::string_view> physicalLines(std::string_view text) {
  // The views point into the caller's text, so that must outlive them; Parse copies into strings
  // whatever it returns.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Directives are read from the leading comment lines only; the first other
// line ends them.
class Directives {
 public:
  char escape = '\\';

  Error Consider(std::string_view line) {
    if (done_) return {};
    std::string key, value;
    if (!match(line, key, value) || !(key == "syntax" || key == "escape" || key == "check")) {
      // A blank line or an ordinary comment ends the directives too, so "# note" followed by "#
      // escape=`" leaves the backslash in force.
      done_ = true;
      return {};
    }
    if (!seen_.insert(key).second) return Errorf("only one %s parser directive can be used", key);
    if (key == "escape") {
      // The whole value is compared, so value[0] below is all of it.
      if (value != "`" && value != "\\") return Errorf("invalid escape token '%s' does not validate", value);
      escape = value[0];
    }
    return {};
  }

 private:
  // "#", blanks, a name, blanks, "=", blanks, a value with blanks trimmed.
  static bool match(std::string_view line, std::string& key, std::string& value) {
    if (line.empty() || line.front() != '#') return false;
    auto s = trimLeft(line.substr(1));
    std::size_t n = 0;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.empty() || !alpha(s[0])) return false;
    while (n < s.size() && (alpha(s[n]) || digit(s[n]))) ++n;
    key.clear();
    for (char c : s.substr(0, n)) key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    s = trimLeft(s.substr(n));
    if (s.empty() || s.front() != '=') return false;
    s = trimRight(trimLeft(s.substr(1)));
    // "# escape=" with no value is therefore an ordinary comment, not an error.
    if (s.empty()) return false;
    value = std::string(s);
    return true;
  }

  bool done_ = false;
  std::set<std::string> seen_;
};

// The escape character and blanks or tabs at the end: the line goes on.
bool trimContinuation(std::string& line, char escape) {
  auto end = line.size();
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  if (end == 0 || line[end - 1] != escape) return false;
  // Blanks before the escape character stay, those after it go: "RUN a \" followed by a tab
  // becomes "RUN a ". When there is no continuation, the line is left untouched.
  line.resize(end - 1);
  return true;
}

// Shell-like words with quotes and escapes kept as written.
std::vector<std::string> rawWords(std::string_view s) {
  std::vector<std::string> words;
  std::string cur;
  bool inWord = false;
  char quote = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      cur += c;
      // In double quotes a backslash takes the next character along, so \" does not close the
      // quote; in single quotes it is plain text.
      if (c == '\\' && quote == '"' && i + 1 < s.size()) {
        cur += s[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(cur));
      cur.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    cur += c;
    if (c == '\\' && i + 1 < s.size()) {
      cur += s[++i];
    } else if (c == '\'' || c == '"') {
      quote = c;
    }
  }
  // An unclosed quote runs to the end of the text and still gives a word.
  if (inWord) words.push_back(std::move(cur));
  return words;
}

// A word with its quotes and escapes taken out.
std::string unquote(std::string_view w) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
    if (quote) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < w.size()) {
        out += w[++i];
      } else {
        out += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '\\' && i + 1 < w.size()) {
      out += w[++i];
    } else {
      out += c;
    }
  }
  return out;
}

// A word such as <<EOF, <<-"EOF" or 3<<'END'.
std::optional<Heredoc> heredocOf(std::string_view word) {
  std::size_t i = 0;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
  // The word must begin with "<<" after optional digits, so cat<<EOF is no heredoc, while
  // 3<<-"EOF" gives the name EOF with Chomp set.
  if (word.substr(i, 2) != "<<") return std::nullopt;
  i += 2;
  Heredoc h;
  if (i < word.size() && word[i] == '-') {
    h.Chomp = true;
    ++i;
  }
  auto rest = word.substr(i);
  // Another '<' rules out the here-string form <<<word.
  if (rest.empty() || rest.find('<') != std::string_view::npos) return std::nullopt;
  h.Name = unquote(rest);
  if (h.Name.empty() || h.Name.find_first_of(" \t$") != std::string::npos) return std::nullopt;
  return h;
}

// The arguments without the leading --flag words.
std::string_view withoutFlags(std::string_view rest) {
  rest = trimLeft(rest);
  while (rest.substr(0, 2) == "--") {
    auto words = rawWords(rest);
    if (words.empty()) break;
    // rawWords keeps words as written and rest has no leading blanks, so the word is found at 0.
    // It is at least "--", so each round shortens rest and the loop ends.
    auto at = rest.find(words[0]);
    rest = trimLeft(rest.substr(at + words[0].size()));
  }
  return rest;
}

bool isJSONArray(std::string_view rest) {
  rest = trimRight(trimLeft(rest));
  if (rest.empty() || rest.front() != '[' || rest.back() != ']') return false;
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an array, so
  // such text counts as shell form.
  auto j = nlohmann::json::parse(rest, nullptr, false);
  if (!j.is_array()) return false;
  for (const auto& e : j) {
    if (!e.is_string()) return false;
  }
  return true;
}

// Keyword and the rest of a logical line.
void splitCommand(std::string_view line, std::string& keyword, std::string_view& rest) {
  line = trimRight(trimLeft(line));
  auto end = line.find_first_of(" \t\v\f\r");
  keyword.clear();
  for (char c : line.substr(0, end)) keyword += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // rest is a view into the caller's line and is good only while that line is unchanged.
  rest = end == std::string_view::npos ? std::string_view() : trimLeft(line.substr(end));
}

// Name-value instructions: either "NAME value" or name=value pairs.
Error checkNameValues(std::string_view rest, const std::string& key) {
  rest = withoutFlags(rest);
  auto words = rawWords(rest);
  if (words.empty()) return {};
  if (words[0].find('=') == std::string::npos) {
    // The first word picks the form: without '=' it is the older "NAME value", where the value may
    // be several words. With '=' every later word needs one too, so "a=b c" fails at c.
    if (words.size() < 2) return Errorf("%s must have two arguments", key);
    return {};
  }
  for (const auto& w : words) {
    auto eq = w.find('=');
    if (eq == std::string::npos) {
      return Errorf("Syntax error - can't find = in %q. Must be of the form: name=value", w);
    }
    if (eq == 0) return Errorf("%s names can not be blank", key);
  }
  return {};
}

Error checkInstruction(const std::string& keyword, std::string_view rest) {
  if (keyword == "env") return checkNameValues(rest, "ENV");
  if (keyword == "label") return checkNameValues(rest, "LABEL");
  return {};
}

// RUN, COPY and ADD in shell form, also under ONBUILD, may carry heredocs.
bool mayHoldHeredocs(const std::string& keyword, std::string_view rest) {
  std::string kw = keyword;
  // rest can be both input and output because splitCommand takes its line by value. ONBUILD RUN
  // <<EOF becomes "run" with "<<EOF".
  if (kw == "onbuild") splitCommand(rest, kw, rest);
  if (kw != "run" && kw != "copy" && kw != "add") return false;
  return !isJSONArray(withoutFlags(rest));
}

Error located(int line, const Error& err) { return Errorf("dockerfile parse error on line %d: %s", line, err.Message()); }

}  // namespace

Result<std::vector<Instruction>> Parse(std::string_view content) {
  auto lines = physicalLines(content);
  // The byte-order mark must go before the first read, or it would hide a leading '#' or become
  // part of the first keyword.
  if (!lines.empty() && lines[0].substr(0, 3) == "\xEF\xBB\xBF") lines[0].remove_prefix(3);

  Directives d;
  std::vector<Instruction> out;
  std::size_t next = 0;
  int current = 0;
  // Every line read goes past the directive reader first.
  auto read = [&](bool stripLeft, std::string& text) -> Error {
    // There is no bounds check here; callers test next against lines.size() first.
    std::string_view raw = lines[next++];
    ++current;
    std::string_view s = trimNewline(raw);
    if (stripLeft) s = trimLeft(s);
    Error e = d.Consider(s);
    // Comments come back as empty text, which both callers skip. The directive reader has already
    // seen the line by then.
    text = isComment(s) ? std::string() : std::string(s);
    return e;
  };

  while (next < lines.size()) {
    std::string line;
    if (Error e = read(true, line)) return located(current, e);
    int start = current;
    bool continued = trimContinuation(line, d.escape);
    if (!continued && line.empty()) continue;

    while (continued && next < lines.size()) {
      std::string_view raw = lines[next];
      std::string part;
      if (Error e = read(false, part)) return located(current, e);
      // continued stays true here, so a comment or blank line inside an instruction does not end
      // it.
      if (isComment(raw) || trimLeft(part).empty()) continue;
      continued = trimContinuation(part, d.escape);
      line += part;
    }

    // Continuation characters with nothing after them make no instruction.
    if (trimLeft(line).empty()) continue;

    Instruction ins;
    std::string_view rest;
    splitCommand(line, ins.Keyword, rest);
    ins.Original = line;
    ins.StartLine = start;
    if (Error e = checkInstruction(ins.Keyword, rest)) return located(start, e);

    // The plain search comes first and spares most lines the word splitting and JSON parsing.
    if (line.find("<<") != std::string::npos && mayHoldHeredocs(ins.Keyword, rest)) {
      for (const auto& w : rawWords(line)) {
        auto h = heredocOf(w);
        if (!h) continue;
        bool terminated = false;
        while (next < lines.size()) {
          // Body lines bypass read, so '#' lines are kept and escape characters join nothing. With
          // several heredocs, the bodies are taken in the order of their words.
          std::string_view body = lines[next++];
          ++current;
          std::string_view end = trimNewline(body);
          if (h->Chomp) {
            while (!end.empty() && end.front() == '\t') end.remove_prefix(1);
          }
          if (end == h->Name) {
            terminated = true;
            break;
          }
          // Tabs were stripped from end alone, so the body keeps its leading tabs even under
          // "<<-".
          h->Content.append(body).push_back('\n');
        }
        if (!terminated) return located(start, Error::New("unterminated heredoc"));
        ins.Heredocs.push_back(std::move(*h));
      }
    }
    ins.EndLine = current;
    out.push_back(std::move(ins));
  }
  if (out.empty()) return Error::New("file with no instructions");
  return out;
}

}  // namespace kestrix::dockerfile
