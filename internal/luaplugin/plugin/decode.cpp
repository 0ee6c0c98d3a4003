/*
 * Turns JSON and XML text into Lua values for the script functions json_decode and xml_decode.
 * Both paths are event driven: the reader calls back for each piece, and the callbacks push onto
 * the Lua stack, where unfinished tables lie in nesting order with the innermost on top. A
 * parallel vector, frames_ or open, does the bookkeeping of those tables and must grow and shrink
 * with them. A refusal by decodeBudget stops the reader. jsonToLua and xmlToLua then cut the stack
 * back to one result, or to its old height with a message.
 */
#include <expat.h>

#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/common/format.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/functions.h"
#include "internal/luaplugin/plugin/luahelp.h"

namespace kestrix::luaplugin::plugin {
namespace {

std::string nestingMessage() { return Sprintf("document is nested deeper than %d levels", kMaxDecodeDepth); }

// Every so many values, and before a table doubles, the decoder looks at
// the call's budget: the time a long document takes, and room for what it
// builds, so that the allocator's refusal never jumps over the reader.
constexpr std::uint64_t kDecodeBatch = 256;
// Serves twice: a value this large forces a check at once, and every check asks for this much room
// on top.
constexpr std::size_t kDecodeMargin = 64 * 1024;

// Empty while within; otherwise why the decoder stops.
std::string decodeBudget(lua_State* L, std::uint64_t& events, std::size_t more, std::size_t tableSize) {
  // A power of two from 1024 up is where a growing table is taken to double: 1024 and 2048 count,
  // 512 and 1025 do not.
  bool doubling = tableSize >= 1024 && (tableSize & (tableSize - 1)) == 0;
  if ((++events % kDecodeBatch) != 0 && more < kDecodeMargin && !doubling) return {};
  if (!SpendSteps(L, static_cast<std::int64_t>(kDecodeBatch + more / 64))) return ExceededText(L);
  // With tableSize 2048 and more 0 this asks for 65536 + 2048 * 48 = 163840 bytes.
  std::size_t need = kDecodeMargin + more + (doubling ? tableSize * 48 : 0);
  if (!MemoryLeft(L, need)) {
    NoteMemoryExceeded(L, need);
    return "not enough memory";
  }
  return {};
}

// Builds the Lua value on the interpreter's stack while the reader runs, so
// no document tree is held and the depth is bounded as it grows.
class luaSax {
 public:
  using json = nlohmann::json;
  explicit luaSax(lua_State* L) : L_(L) {}

  // A null in an array pushes nothing and leaves next alone, so [1,null,3] becomes {1, 3}.
  bool null() {
    if (frames_.empty()) {
      lua_pushnil(L_);
      return true;
    }
    if (!frames_.back().array) lua_pop(L_, 1);  // the member's key: a null member is absent
    return true;
  }
  bool boolean(bool v) {
    lua_pushboolean(L_, v);
    return add();
  }
  bool number_integer(json::number_integer_t v) {
    // lua_Number is a double in stock Lua, so integers beyond 2^53 are rounded: 9007199254740993
    // arrives as 9007199254740992.
    lua_pushnumber(L_, static_cast<lua_Number>(v));
    return add();
  }
  bool number_unsigned(json::number_unsigned_t v) {
    lua_pushnumber(L_, static_cast<lua_Number>(v));
    return add();
  }
  bool number_float(json::number_float_t v, const std::string&) {
    lua_pushnumber(L_, v);
    return add();
  }
  bool string(json::string_t& v) {
    if (!within(v.size())) return false;
    PushString(L_, v);
    return add();
  }
  bool binary(json::binary_t&) {
    err_ = "binary values are not supported";
    return false;
  }
  bool start_object(std::size_t) { return open(false); }
  bool key(json::string_t& k) {
    if (!within(k.size())) return false;
    PushString(L_, k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    err_ = ex.what();
    return false;
  }

  const std::string& err() const { return err_; }

 private:
  struct frame {
    bool array;
    int next = 0;
    std::size_t members = 0;
  };

  bool within(std::size_t more, std::size_t tableSize = 0) {
    std::string why = decodeBudget(L_, events_, more, tableSize);
    if (why.empty()) return true;
    err_ = std::move(why);
    return false;
  }

  bool open(bool array) {
    if (!within(0)) return false;
    if (frames_.size() >= static_cast<std::size_t>(kMaxDecodeDepth)) {
      err_ = nestingMessage();
      return false;
    }
    // Lua grants a C function few stack slots by itself, and an object level can hold both a table
    // and a pending key, so room is claimed at each level.
    if (!lua_checkstack(L_, 4)) {
      err_ = nestingMessage();
      return false;
    }
    lua_newtable(L_);
    frames_.push_back({array});
    return true;
  }
  bool close() {
    // The frame goes first, so that add() finds the parent on top of frames_ and stores the
    // finished table there.
    frames_.pop_back();
    return add();
  }
  // Stores the value on top into the enclosing table (or keeps it as the result).
  bool add() {
    if (frames_.empty()) return true;
    frame& f = frames_.back();
    if (!within(0, ++f.members)) return false;
    if (f.array) {
      lua_rawseti(L_, -2, ++f.next);
    } else {
      // Pops the key that key() left waiting, and the value. A repeated key overwrites the earlier
      // value, but a repeat with null leaves it, since null() only drops the key.
      lua_rawset(L_, -3);
    }
    return true;
  }

  lua_State* L_;
  std::vector<frame> frames_;
  std::string err_;
  std::uint64_t events_ = 0;
};

struct xmlState {
  lua_State* L;
  XML_Parser parser;
  struct elem {
    std::string text;
    int children = 0;
  };
  std::vector<elem> open;
  bool rootDone = false;
  bool rootSeen = false;
  std::string err;
  std::uint64_t events = 0;

  bool within(std::size_t more, std::size_t tableSize = 0) {
    std::string why = decodeBudget(L, events, more, tableSize);
    if (why.empty()) return true;
    fail(std::move(why));
    return false;
  }

  void fail(std::string msg) {
    // The first message wins. Expat may still deliver a callback after being stopped, so the
    // element and text handlers test err before they do anything.
    if (err.empty()) err = std::move(msg);
    XML_StopParser(parser, XML_FALSE);
  }
};

// The parser is not namespace aware, so prefixes arrive as written: soap:Body becomes Body.
// Attributes that differ only in prefix share a key, and the later one wins.
std::string localName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? std::string(colon + 1) : std::string(name);
}

void XMLCALL onStart(void* ud, const XML_Char* name, const XML_Char** attrs) {
  auto* st = static_cast<xmlState*>(ud);
  if (!st->err.empty()) return;
  if (st->open.size() >= static_cast<std::size_t>(kMaxDecodeDepth) || !lua_checkstack(st->L, 6)) {
    st->fail(nestingMessage());
    return;
  }
  std::size_t attrBytes = 0;
  for (int i = 0; attrs != nullptr && attrs[i] != nullptr; ++i) attrBytes += std::strlen(attrs[i]) + 32;
  if (!st->within(attrBytes + std::strlen(name), st->open.empty() ? 0 : st->open.back().children + 1)) return;
  st->rootSeen = true;
  lua_State* L = st->L;
  lua_newtable(L);
  PushString(L, localName(name));
  lua_setfield(L, -2, "_name");
  if (attrs != nullptr && attrs[0] != nullptr) {
    lua_newtable(L);
    for (int i = 0; attrs[i] != nullptr; i += 2) {
      PushString(L, localName(attrs[i]));
      lua_pushstring(L, attrs[i + 1]);
      lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "_attr");
  }
  st->open.emplace_back();
}

void XMLCALL onEnd(void* ud, const XML_Char*) {
  auto* st = static_cast<xmlState*>(ud);
  if (!st->err.empty() || st->open.empty()) return;
  lua_State* L = st->L;
  std::string& text = st->open.back().text;
  const char* blanks = " \t\r\n\v\f";
  auto b = text.find_first_not_of(blanks);
  if (b != std::string::npos) {
    auto e = text.find_last_not_of(blanks);
    // onText joined the pieces around child elements, so x<b/>y gives xy, and blanks are cut only
    // at the outer ends. This must precede the pop_back below, which destroys the string text
    // refers to.
    PushString(L, std::string_view(text).substr(b, e - b + 1));
    lua_setfield(L, -2, "_text");
  }
  st->open.pop_back();
  if (st->open.empty()) {
    st->rootDone = true;
    XML_StopParser(st->parser, XML_FALSE);  // nothing after the first element is read
    return;
  }
  // After the pop, back() is the parent. Children take the number keys from 1 in document order,
  // beside the string keys _name, _attr and _text.
  lua_rawseti(L, -2, ++st->open.back().children);
}

void XMLCALL onText(void* ud, const XML_Char* s, int len) {
  auto* st = static_cast<xmlState*>(ud);
  if (!st->err.empty() || st->open.empty()) return;
  // The element's text is held here until its end: it counts as it grows.
  std::string& text = st->open.back().text;
  // Short text passes 0 and is merely counted. From 65536 bytes on, the whole length is passed,
  // which forces a check for each piece: 70000 held plus 100 new asks for 65536 + 70100 bytes.
  if (!st->within(text.size() >= kDecodeMargin ? text.size() + static_cast<std::size_t>(len) : 0)) return;
  text.append(s, static_cast<std::size_t>(len));
}

void XMLCALL onXMLDecl(void* ud, const XML_Char* version, const XML_Char* encoding, int) {
  // The parser is created with a fixed UTF-8 encoding, which overrides the declaration, so a
  // document that states another would be misread rather than converted.
  auto* st = static_cast<xmlState*>(ud);
  if (version != nullptr && std::strcmp(version, "1.0") != 0) {
    st->fail(Sprintf("unsupported XML version %q", version));
  } else if (encoding != nullptr && strcasecmp(encoding, "UTF-8") != 0) {
    st->fail(Sprintf("unsupported encoding %q", encoding));
  }
}

// Entity declarations are refused, so no document can expand itself.
void XMLCALL onEntityDecl(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*) {
  static_cast<xmlState*>(ud)->fail("entity declarations are not supported");
}

}  // namespace

bool jsonToLua(lua_State* L, const std::string& text, std::string& err) {
  int base = lua_gettop(L);
  luaSax sax(L);
  bool ok = false;
  try {
    // The last argument makes text after the first value an error, so "{} x" fails.
    ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    err = e.what();
    lua_settop(L, base);
    return false;
  }
  if (!ok) {
    err = sax.err().empty() ? "invalid JSON" : sax.err();
    lua_settop(L, base);
    return false;
  }
  lua_settop(L, base + 1);
  return true;
}

bool xmlToLua(lua_State* L, const std::string& text, std::string& err) {
  int base = lua_gettop(L);
  XML_Parser p = XML_ParserCreate("UTF-8");
  if (p == nullptr) {
    err = "out of memory";
    return false;
  }
  xmlState st{L, p};
  XML_SetUserData(p, &st);
  XML_SetElementHandler(p, onStart, onEnd);
  XML_SetCharacterDataHandler(p, onText);
  XML_SetXmlDeclHandler(p, onXMLDecl);
  XML_SetEntityDeclHandler(p, onEntityDecl);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_Status status = XML_STATUS_OK;
  // Fed in pieces below the parser's int length limit.
  std::size_t off = 0;
  const std::size_t piece = 1 << 20;
  do {
    std::size_t n = std::min(piece, text.size() - off);
    bool final = off + n >= text.size();
    status = XML_Parse(p, text.data() + off, static_cast<int>(n), final ? 1 : 0);
    off += n;
    if (status != XML_STATUS_OK || final) break;
  } while (true);
  bool ok = true;
  // Tested before status, because the stop in onEnd makes XML_Parse return an error for a complete
  // element.
  if (st.rootDone) {
    lua_settop(L, base + 1);
  } else if (!st.err.empty()) {
    err = st.err;
    ok = false;
  } else if (status != XML_STATUS_OK) {
    XML_Error code = XML_GetErrorCode(p);
    // A text cut off after <a> gives the same code, so rootSeen keeps that an error, while a text
    // with no element at all succeeds with nil.
    if (code == XML_ERROR_NO_ELEMENTS && !st.rootSeen) {
      lua_settop(L, base);
      lua_pushnil(L);
    } else {
      err = Sprintf("%s at line %d, column %d", XML_ErrorString(code), XML_GetCurrentLineNumber(p),
                    XML_GetCurrentColumnNumber(p));
      ok = false;
    }
  } else {
    lua_settop(L, base);
    lua_pushnil(L);
  }
  if (!ok) lua_settop(L, base);
  XML_ParserFree(p);
  return ok;
}

int luaJSONDecode(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string text = CheckString(L, 1);
    std::string err;
    if (!jsonToLua(L, text, err)) return SoftFail(L, "json decode: " + err);
    return 1;
  });
}

int luaXMLDecode(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string text = CheckString(L, 1);
    std::string err;
    if (!xmlToLua(L, text, err)) return SoftFail(L, "xml decode: " + err);
    return 1;
  });
}

void registerParsingFunctions(lua_State* L, int table) {
  table = AbsIndex(L, table);
  lua_pushcfunction(L, luaJSONDecode);
  lua_setfield(L, table, "json_decode");
  lua_pushcfunction(L, luaXMLDecode);
  lua_setfield(L, table, "xml_decode");
}

// Written out by hand: a function added to registerParsingFunctions does not appear here by
// itself.
std::vector<std::string> UnboundFunctionNames() {
  return {"regex_find", "regex_match", "regex_find_all", "regex_replace", "json_decode", "xml_decode"};
}

}  // namespace kestrix::luaplugin::plugin
