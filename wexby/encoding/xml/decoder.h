#pragma once
// XML read element by element. The tokenizer sits on expat and is lenient
// the way the service replies need: an empty body, a declaration alone or
// plain text is end of input, not an error.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "internal/common/result.h"

namespace wexby::encoding::xml {

using kestrix::Error;

struct Name {
  std::string Space, Local;
  bool operator==(const Name& o) const { return Space == o.Space && Local == o.Local; }
};
struct Attr {
  Name name;
  std::string Value;
};
struct StartElement {
  Name name;
  std::vector<Attr> Attrs;
  StartElement End() const { return {name, {}}; }
};
struct EndElement {
  Name name;
};
struct CharData {
  std::string text;
};
struct Comment {
  std::string text;
};
struct ProcInst {
  std::string Target, Inst;
};
using Token = std::variant<StartElement, EndElement, CharData, Comment, ProcInst>;

// End of input.
const Error& ErrEOF();

// The kind of a token and its content, for messages.
std::string TokenKind(const Token& t);
std::string TokenText(const Token& t);

class Tokenizer {
 public:
  // Tokenizes the whole document at once.
  explicit Tokenizer(const std::string& doc);
  kestrix::Result<Token> Next();
  // Skips to the end of the element whose start was just read.
  Error Skip();

 private:
  std::vector<Token> toks_;
  size_t pos_ = 0;
  Error err_;  // returned once the tokens run out
};
using TokenizerPtr = std::shared_ptr<Tokenizer>;

kestrix::Result<StartElement> FetchRootElement(Tokenizer& t);

class NodeDecoder {
 public:
  NodeDecoder(Tokenizer& t, StartElement start) : t_(&t), start_(std::move(start)) {}
  struct Next {
    StartElement elem;
    bool done = false;
  };
  kestrix::Result<Next> Token();
  kestrix::Result<StartElement> GetElement(const std::string& name);
  kestrix::Result<std::string> Value();
  const StartElement& Start() const { return start_; }
  Tokenizer& tokenizer() { return *t_; }

 private:
  Tokenizer* t_;
  StartElement start_;
};

inline NodeDecoder WrapNodeDecoder(Tokenizer& t, StartElement start) { return NodeDecoder(t, std::move(start)); }

}  // namespace wexby::encoding::xml
