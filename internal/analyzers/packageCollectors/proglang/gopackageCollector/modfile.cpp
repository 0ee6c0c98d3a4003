/*
 * Parses go.mod text in two steps. lex cuts it into numbered lines of tokens, and ParseModFile
 * walks those lines, unfolds "verb ( ... )" blocks and hands each statement to Parser, which
 * checks it and fills the ModFile. The first error ends the parse with "file:line: message", so a
 * caller gets a complete result or none. Versions in require, exclude, replace and retract are
 * stored in canonical form, not as written.
 */
#include "internal/analyzers/packageCollectors/proglang/gopackageCollector/modfile.h"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "internal/analyzers/packageCollectors/proglang/gopurlhelper/gopurlhelper.h"
#include "internal/common/format.h"
#include "internal/gobuildinfo/gobuildinfo.h"

namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector {

namespace {

// Quoted tells a string from syntax once the quotes are gone: a quoted "=>" or "(" is plain text
// to the parser.
struct Token {
  std::string Text;
  bool Quoted = false;
};

struct Line {
  int Number = 0;
  std::vector<Token> Tokens;
};

// Each of these is a token by itself even without blanks around it: "[v1.0.0," gives "[", "v1.0.0"
// and ",".
bool isPunct(char c) { return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == ','; }
// The newline is left out because it ends a statement and lex handles it first.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The file as lines of tokens; comments are dropped, empty lines kept out.
Result<std::vector<Line>> lex(std::string_view file, std::string_view text) {
  std::vector<Line> lines;
  Line cur{1, {}};
  auto fail = [&](const std::string& msg) { return Errorf("%s:%d: %s", file, cur.Number, msg); };
  std::size_t i = 0;
  // An empty line is not stored but still counts, so later numbers stay right. Each stored line
  // has at least one token, which lets ParseModFile read the first one without a test.
  auto endLine = [&] {
    if (!cur.Tokens.empty()) lines.push_back(std::move(cur));
    cur = Line{cur.Number + 1, {}};
  };
  while (i < text.size()) {
    char c = text[i];
    if (c == '\n') {
      endLine();
      ++i;
    } else if (isSpace(c)) {
      ++i;
    } else if (text.substr(i, 2) == "//") {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (text.substr(i, 2) == "/*") {
      return fail("mod files must use // comments, not /* */ comments");
    } else if (isPunct(c)) {
      cur.Tokens.push_back({std::string(1, c), false});
      ++i;
    } else if (c == '"' || c == '`') {
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != c; ++j) {
        // Steps over the escaped character, so \" does not end the string. Backquoted strings have
        // no escapes.
        if (c == '"' && text[j] == '\\') ++j;
        if (j < text.size() && text[j] == '\n' && c == '"') return fail("unexpected newline in string");
      }
      // A backslash as the last character moves j one past the end, hence the test for "at or
      // beyond" and not for equality.
      if (j >= text.size()) return fail("unexpected EOF in string");
      auto s = gobuildinfo::Unquote(text.substr(i, j + 1 - i));
      if (!s.ok()) return fail("invalid quoted string");
      // Line breaks inside a raw string are counted after the checks above, so an error in the
      // string names the line on which it starts.
      cur.Tokens.push_back({*s, true});
      // A raw string may span lines.
      for (char k : text.substr(i, j + 1 - i)) cur.Number += k == '\n';
      i = j + 1;
    } else {
      std::size_t j = i;
      while (j < text.size() && !isSpace(text[j]) && text[j] != '\n' && !isPunct(text[j]) && text[j] != '"' &&
             text[j] != '`' && text.substr(j, 2) != "//") {
        if (text.substr(j, 2) == "/*") return fail("mod files must use // comments, not /* */ comments");
        ++j;
      }
      // The word has at least one character, since the branches above took whatever would stop the
      // loop at once; so i moves forward. A "//" ends a word even without a blank before it.
      cur.Tokens.push_back({std::string(text.substr(i, j - i)), false});
      i = j;
    }
  }
  // Stores a last line that has no line break after it.
  endLine();
  return lines;
}

const RE2& goVersionRE() {
  // Used with FullMatch, so it needs no anchors. It takes "1.21", "1.23.0" and "1.21rc1", but not
  // "1", which lacks a minor number, nor "1.021", which has a leading zero.
  static const RE2 re(R"(([1-9][0-9]*)\.(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))?([a-z]+[0-9]+)?)");
  return re;
}

// A valid semantic version in canonical form: missing minor and patch
// numbers filled in, build metadata dropped unless it is "+incompatible".
std::optional<std::string> canonicalVersion(const std::string& v) {
  if (!gopurlhelper::IsValidSemver(v)) return std::nullopt;
  std::string core = v, pre, build;
  // Build metadata is cut first because it may itself contain a "-", which would otherwise be
  // taken for the start of a pre-release.
  if (auto plus = core.find('+'); plus != std::string::npos) {
    build = core.substr(plus);
    core.resize(plus);
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    pre = core.substr(dash);
    core.resize(dash);
  }
  auto dots = std::count(core.begin(), core.end(), '.');
  // "v1.4" has one dot, so one ".0" is added: "v1.4.0". The pre-release was cut off above, so its
  // dots don't count.
  for (; dots < 2; ++dots) core += ".0";
  return core + pre + (build == "+incompatible" ? build : "");
}

// Keeps a view of the file name and a reference to the result, so both must outlive it. line_ is
// set at the start of each Directive and used by the messages of fail.
class Parser {
 public:
  Parser(std::string_view file, ModFile& out) : file_(file), out_(out) {}

  // Takes a statement without its verb. A single line and a line within a block arrive in the same
  // form, so the checks apply to both.
  Error Directive(const std::string& verb, const std::vector<Token>& args, int line) {
    line_ = line;
    if (verb == "module") {
      if (out_.Module) return fail("repeated module statement");
      if (args.size() != 1) return fail("usage: module module/path");
      out_.Module = args[0].Text;
    } else if (verb == "go") {
      if (out_.Go) return fail("repeated go statement");
      if (args.size() != 1) return fail("go directive expects exactly one argument");
      if (!RE2::FullMatch(args[0].Text, goVersionRE())) {
        return fail(Sprintf("invalid go version '%s': must match format 1.23.0", args[0].Text));
      }
      out_.Go = args[0].Text;
    } else if (verb == "toolchain") {
      if (out_.Toolchain) return fail("repeated toolchain statement");
      if (args.size() != 1) return fail("toolchain directive expects exactly one argument");
      // Accepts "default", "go1" and "go1.23.0", but not "go2" or "go123".
      static const RE2 re(R"(default|go1(\..*)?)");
      if (!RE2::FullMatch(args[0].Text, re)) {
        return fail(Sprintf("invalid toolchain version '%s': must match format go1.23.0 or default", args[0].Text));
      }
      out_.Toolchain = args[0].Text;
    } else if (verb == "godebug") {
      // godebug is checked for form but not stored; the same goes for tool and ignore below.
      if (args.size() != 1 || args[0].Text.find('=') == std::string::npos) {
        return fail("usage: godebug key=value");
      }
    } else if (verb == "require" || verb == "exclude") {
      if (args.size() != 2) return fail(Sprintf("usage: %s module/path v1.2.3", verb));
      ASSIGN_OR_RETURN(std::string version, parseVersion(verb, args[0].Text, args[1].Text));
      (verb == "require" ? out_.Require : out_.Exclude).push_back({args[0].Text, version});
    } else if (verb == "replace") {
      RETURN_IF_ERROR(replace(args));
    } else if (verb == "retract") {
      RETURN_IF_ERROR(retract(args));
    } else if (verb == "tool" || verb == "ignore") {
      if (args.size() != 1) return fail(Sprintf("%s directive expects exactly one argument", verb));
    } else {
      return fail(Sprintf("unknown directive: %s", verb));
    }
    return {};
  }

  Error fail(const std::string& msg) const { return Errorf("%s:%d: %s", file_, line_, msg); }

 private:
  Result<std::string> parseVersion(const std::string& verb, const std::string& path, const std::string& v) const {
    auto canonical = canonicalVersion(v);
    if (!canonical) return fail(Sprintf("%s %s: version %q invalid: must be of the form v1.2.3", verb, path, v));
    return *canonical;
  }

  Error replace(const std::vector<Token>& args) {
    const char* usage =
        "usage: replace module/path [v1.2.3] => other/module v1.4\n\t or replace module/path [v1.2.3] => "
        "../local/directory";
    // The index of "=>": 2 with an old version, as in "corp/d v1.0.0 => ../d", and 1 without, as
    // in "corp/a => corp/b v2.0.0". One or two arguments may follow it.
    std::size_t arrow = 2;
    if (args.size() >= 2 && args[1].Text == "=>" && !args[1].Quoted) arrow = 1;
    // The size tests come first, as args[arrow] may not exist in a short statement.
    if (args.size() < arrow + 2 || args.size() > arrow + 3 || args[arrow].Text != "=>" || args[arrow].Quoted) {
      return fail(usage);
    }
    ReplaceDirective r;
    r.Old.Path = args[0].Text;
    if (arrow == 2) {
      ASSIGN_OR_RETURN(r.Old.Version, parseVersion("replace", r.Old.Path, args[1].Text));
    }
    r.New.Path = args[arrow + 1].Text;
    if (args.size() == arrow + 2) {
      // Together with the opposite check below, this ensures that an empty New.Version always
      // means a directory.
      if (!IsDirectoryPath(r.New.Path)) {
        return fail("replacement module without version must be directory path (rooted or starting with . or ..)");
      }
    } else {
      if (IsDirectoryPath(r.New.Path)) return fail("replacement module directory path must not have version");
      ASSIGN_OR_RETURN(r.New.Version, parseVersion("replace", r.New.Path, args[arrow + 2].Text));
    }
    out_.Replace.push_back(std::move(r));
    return {};
  }

  Error retract(const std::vector<Token>& args) {
    auto punct = [](const Token& t, const char* p) { return !t.Quoted && t.Text == p; };
    RetractDirective r;
    if (args.size() == 1 && !punct(args[0], "[")) {
      ASSIGN_OR_RETURN(r.Low, parseVersion("retract", "", args[0].Text));
      // A single version is stored as a range with equal ends.
      r.High = r.Low;
    } else if (args.size() == 5 && punct(args[0], "[") && punct(args[2], ",") && punct(args[4], "]")) {
      ASSIGN_OR_RETURN(r.Low, parseVersion("retract", "", args[1].Text));
      ASSIGN_OR_RETURN(r.High, parseVersion("retract", "", args[3].Text));
    } else {
      return fail("usage: retract version or retract [low, high]");
    }
    out_.Retract.push_back(std::move(r));
    return {};
  }

  std::string_view file_;
  ModFile& out_;
  int line_ = 0;
};

}  // namespace

// Decides by the text alone and never looks at the disk. Both slash kinds count on every platform,
// so a go.mod written on Windows reads the same elsewhere. "corp/x" is no directory path, and
// neither is ".x".
bool IsDirectoryPath(std::string_view p) {
  if (p == "." || p == ".." || p.starts_with("./") || p.starts_with("../") || p.starts_with("/") ||
      p.starts_with(".\\") || p.starts_with("..\\") || p.starts_with("\\")) {
    return true;
  }
  // A Windows drive letter.
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

Result<ModFile> ParseModFile(std::string_view file, std::string_view text) {
  ASSIGN_OR_RETURN(auto lines, lex(file, text));
  ModFile out;
  Parser p(file, out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    const auto& toks = l.Tokens;
    // The "(" must end the line; with more tokens after it, the line is handled as a single
    // statement.
    const bool opensBlock = toks.size() == 2 && !toks[1].Quoted && toks[1].Text == "(";
    // Quoted is tested first because only a quoted token can have empty text.
    if (toks[0].Quoted || isPunct(toks[0].Text[0])) {
      return Errorf("%s:%d: unexpected %s", file, l.Number, toks[0].Text);
    }
    if (!opensBlock) {
      RETURN_IF_ERROR(p.Directive(toks[0].Text, {toks.begin() + 1, toks.end()}, l.Number));
      continue;
    }
    const std::string verb = toks[0].Text;
    bool closed = false;
    // Begins on the line after the "(". On leaving, i stands on the ")" line, and the outer loop
    // steps past it.
    for (++i; i < lines.size(); ++i) {
      const auto& inner = lines[i].Tokens;
      if (inner.size() == 1 && !inner[0].Quoted && inner[0].Text == ")") {
        closed = true;
        break;
      }
      for (const auto& t : inner) {
        if (!t.Quoted && (t.Text == "(" || t.Text == ")")) {
          return Errorf("%s:%d: unexpected %s in block", file, lines[i].Number, t.Text);
        }
      }
      // The block's verb is put in front of each line, so "corp/a v1.0.0" inside "require (" is
      // read as "require corp/a v1.0.0".
      RETURN_IF_ERROR(p.Directive(verb, inner, lines[i].Number));
    }
    // Names the line that opened the block, as the end of the file would not help to find it.
    if (!closed) return Errorf("%s:%d: unexpected EOF in %s block", file, l.Number, verb);
  }
  return out;
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::gopackageCollector
