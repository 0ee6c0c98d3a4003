/*
 * Turns a whole XML document into a token list with expat and lets callers walk it. The Tokenizer
 * constructor runs the parse, during which the callbacks fill toks_ through State; Next then
 * serves the tokens in order and returns err_ once they run out. A NodeDecoder pairs a Tokenizer
 * with one start element, so nested decoders share a single position and must be used in document
 * order.
 */
#include "wexby/encoding/xml/decoder.h"

#include <expat.h>
#include <strings.h>

#include "internal/common/format.h"

namespace wexby::encoding::xml {

const Error& ErrEOF() {
  static const Error e = Error::New("EOF");
  return e;
}

namespace {
struct State {
  std::vector<Token>* toks;
  // expat reports namespace declarations before the start tag they belong to. They wait here until
  // onStart puts them ahead of that element's other attributes.
  std::vector<Attr> pendingNS;
  bool sawElement = false;
};

// The parser is created with a space as separator, so a namespaced name arrives as URI, space,
// local name: "urn:x k" splits into urn:x and k. A name without a namespace has no space.
Name splitName(const char* n) {
  std::string s = n;
  auto sp = s.find(' ');
  if (sp == std::string::npos) return {"", s};
  return {s.substr(0, sp), s.substr(sp + 1)};
}

void onStart(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto* st = static_cast<State*>(ud);
  st->sawElement = true;
  StartElement e{splitName(name), st->pendingNS};
  st->pendingNS.clear();
  // atts alternates names and values and ends with a null pointer, hence the step of two.
  for (int i = 0; atts[i]; i += 2) e.Attrs.push_back({splitName(atts[i]), atts[i + 1]});
  st->toks->push_back(std::move(e));
}
void onEnd(void* ud, const XML_Char* name) { static_cast<State*>(ud)->toks->push_back(EndElement{splitName(name)}); }
void onText(void* ud, const XML_Char* s, int len) {
  auto* st = static_cast<State*>(ud);
  // expat may deliver one run of text in several calls, for instance around an entity reference.
  // Joining them keeps a single CharData token, which NodeDecoder::Value relies on.
  if (!st->toks->empty())
    if (auto cd = std::get_if<CharData>(&st->toks->back())) {
      cd->text.append(s, len);
      return;
    }
  st->toks->push_back(CharData{std::string(s, len)});
}
void onComment(void* ud, const XML_Char* s) { static_cast<State*>(ud)->toks->push_back(Comment{s}); }
void onPI(void* ud, const XML_Char* target, const XML_Char* data) {
  static_cast<State*>(ud)->toks->push_back(ProcInst{target, data ? data : ""});
}
void onNS(void* ud, const XML_Char* prefix, const XML_Char* uri) {
  auto* st = static_cast<State*>(ud);
  // xmlns:p becomes Space xmlns with Local p. The default declaration has no prefix and becomes a
  // bare xmlns.
  st->pendingNS.push_back({prefix ? Name{"xmlns", prefix} : Name{"", "xmlns"}, uri ? uri : ""});
}
}  // namespace

Tokenizer::Tokenizer(const std::string& doc) {
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  // Can live on the stack because the parse ends before the constructor returns.
  State st{&toks_};
  XML_SetUserData(p, &st);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onText);
  XML_SetCommentHandler(p, onComment);
  XML_SetProcessingInstructionHandler(p, onPI);
  XML_SetStartNamespaceDeclHandler(p, onNS);
  // The last argument marks this as the complete input, so an unclosed element is reported here
  // too.
  if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_ERROR) {
    if (!st.sawElement) {
      // Nothing but a declaration, white space or plain text: no document.
      toks_.clear();
      err_ = ErrEOF();
    } else {
      // Tokens read before the error stay in the list, so callers receive them first and the error
      // afterwards.
      err_ = Error::New(kestrix::Sprintf("XML syntax error on line %d: %s", static_cast<int>(XML_GetCurrentLineNumber(p)),
                                         XML_ErrorString(XML_GetErrorCode(p))));
    }
  } else {
    err_ = ErrEOF();
  }
  XML_ParserFree(p);
}

kestrix::Result<Token> Tokenizer::Next() {
  if (pos_ < toks_.size()) return toks_[pos_++];
  return err_;
}

Error Tokenizer::Skip() {
  // Starts at 1 for the element already opened, whose end tag brings the count to 0. Running out
  // of tokens ends the loop through the macro, which returns the error.
  int depth = 1;
  while (depth > 0) {
    ASSIGN_OR_RETURN(auto t, Next());
    if (std::holds_alternative<StartElement>(t)) ++depth;
    else if (std::holds_alternative<EndElement>(t)) --depth;
  }
  return Error();
}

std::string TokenKind(const Token& t) {
  // The order must match the alternatives of Token, because index() picks the name.
  static const char* names[] = {"xml.StartElement", "xml.EndElement", "xml.CharData", "xml.Comment", "xml.ProcInst"};
  return names[t.index()];
}

std::string TokenText(const Token& t) {
  if (auto s = std::get_if<StartElement>(&t)) return "<" + s->name.Local + ">";
  if (auto e = std::get_if<EndElement>(&t)) return "</" + e->name.Local + ">";
  if (auto c = std::get_if<CharData>(&t)) return c->text;
  if (auto c = std::get_if<Comment>(&t)) return "<!--" + c->text + "-->";
  auto p = std::get_if<ProcInst>(&t);
  return "<?" + p->Target + " " + p->Inst + "?>";
}

kestrix::Result<StartElement> FetchRootElement(Tokenizer& t) {
  while (true) {
    ASSIGN_OR_RETURN(auto tok, t.Next());
    if (auto s = std::get_if<StartElement>(&tok)) return *s;
  }
}

namespace {
// Attribute namespaces back to the prefixes written in the document.
void restoreAttrNamespaces(StartElement& e) {
  if (e.Attrs.empty()) return;
  // The first prefix declaration on the element supplies the mapping: with xmlns:p="urn:x", an
  // attribute whose Space is urn:x gets Space p.
  std::string uri, prefix;
  bool found = false;
  for (const auto& a : e.Attrs)
    if (a.name.Space == "xmlns") {
      uri = a.Value;
      prefix = a.name.Local;
      found = true;
      break;
    }
  if (!found) return;
  for (auto& a : e.Attrs)
    if (a.name.Space != "xmlns" && a.name.Space == uri) a.name.Space = prefix;
}
}  // namespace

kestrix::Result<NodeDecoder::Next> NodeDecoder::Token() {
  // Text, comments and processing instructions are passed over. An end tag sets done when it
  // carries the name this decoder started with.
  while (true) {
    ASSIGN_OR_RETURN(auto tok, t_->Next());
    if (auto e = std::get_if<EndElement>(&tok)) return Next{{}, e->name == start_.name};
    if (auto s = std::get_if<StartElement>(&tok)) {
      StartElement el = *s;
      restoreAttrNamespaces(el);
      return Next{el, false};
    }
  }
}

kestrix::Result<StartElement> NodeDecoder::GetElement(const std::string& name) {
  while (true) {
    ASSIGN_OR_RETURN(auto n, Token());
    if (n.done) return Error::New(name + " node not found");
    // Case is ignored. A child that does not match is skipped with its whole subtree, so a deeper
    // element of the wanted name is not found.
    if (strcasecmp(n.elem.name.Local.c_str(), name.c_str()) == 0) return n.elem;
    RETURN_IF_ERROR(t_->Skip());
  }
}

kestrix::Result<std::string> NodeDecoder::Value() {
  // Accepts text followed by the element's own end tag, or that end tag at once, which gives an
  // empty string. A child element or a comment in between is an error.
  ASSIGN_OR_RETURN(auto tok, t_->Next());
  if (auto cd = std::get_if<CharData>(&tok)) {
    std::string copy = cd->text;
    ASSIGN_OR_RETURN(auto end, t_->Next());
    auto e = std::get_if<EndElement>(&end);
    if (!e || !(e->name == start_.name))
      return Error::New(kestrix::Sprintf("expected end element %v, got %s type %v instead", "</" + start_.name.Local + ">", TokenKind(end), TokenText(end)));
    return copy;
  }
  if (auto e = std::get_if<EndElement>(&tok); e && e->name == start_.name) return std::string();
  return Error::New(kestrix::Sprintf("expected value for %v element, got %s type %v instead", start_.name.Local, TokenKind(tok), TokenText(tok)));
}

}  // namespace wexby::encoding::xml
