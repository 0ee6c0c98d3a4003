/*
 * Gives Lua scripts regex search and replacement on top of RE2. Each entry point runs inside
 * Guard, compiles its pattern anew and passes a bad one to SoftFail. Matches come back as views
 * into the text string, which must therefore outlive them. The find-all and replace loops walk the
 * text by byte position, spending steps and checking memory as they go.
 */
#include <re2/re2.h>

#include <memory>
#include <string_view>
#include <vector>

#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/functions.h"
#include "internal/luaplugin/plugin/luahelp.h"

namespace kestrix::luaplugin::plugin {
namespace {

using Sub = std::vector<re2::StringPiece>;

// A bad pattern is not logged; callers must test ok() before matching.
std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  return std::make_unique<RE2>(pattern, opts);
}

// The first match at or after pos (group 0 and every group), or false.
bool matchFrom(const RE2& re, std::string_view text, std::size_t pos, Sub& sub) {
  // Groups that take no part in the match are left with null data, which expand relies on.
  sub.assign(1 + re.NumberOfCapturingGroups(), re2::StringPiece());
  // The whole text is passed along with pos, not a suffix, so that ^ and \b still see what
  // precedes pos.
  return re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, sub.data(), static_cast<int>(sub.size()));
}

// Valid only for a view into this same text, so not for a group that took no part.
std::size_t start(std::string_view text, re2::StringPiece m) { return static_cast<std::size_t>(m.data() - text.data()); }
std::size_t end(std::string_view text, re2::StringPiece m) { return start(text, m) + m.size(); }
std::string_view view(re2::StringPiece m) { return std::string_view(m.data(), m.size()); }

// Width of the UTF-8 sequence at pos (1 for a byte that starts none).
std::size_t runeWidth(std::string_view s, std::size_t pos) {
  // Returning 1 at the end of the text lets the loops step past it and stop.
  if (pos >= s.size()) return 1;
  auto c = static_cast<unsigned char>(s[pos]);
  std::size_t w = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (pos + w > s.size()) return 1;
  for (std::size_t k = 1; k < w; ++k) {
    if ((static_cast<unsigned char>(s[pos + k]) & 0xC0) != 0x80) return 1;
  }
  return w;
}

bool isNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Appends the replacement with $n, $name, ${...} and $$ expanded.
void expand(std::string& out, std::string_view repl, const RE2& re, const Sub& sub) {
  const auto& names = re.NamedCapturingGroups();
  for (std::size_t i = 0; i < repl.size();) {
    if (repl[i] != '$') {
      out.push_back(repl[i++]);
      continue;
    }
    // Tested before any name is read, so "$$1" yields the literal "$1".
    if (i + 1 < repl.size() && repl[i + 1] == '$') {
      out.push_back('$');
      i += 2;
      continue;
    }
    std::string_view name;
    std::size_t next = i + 1;
    if (next < repl.size() && repl[next] == '{') {
      std::size_t close = next + 1;
      while (close < repl.size() && isNameByte(repl[close])) ++close;
      if (close < repl.size() && repl[close] == '}' && close > next + 1) {
        name = repl.substr(next + 1, close - next - 1);
        next = close + 1;
      }
    } else {
      // The longest run of name bytes is taken: "$1x" asks for a group named "1x", while "${1}x"
      // is group 1 followed by x.
      std::size_t e = next;
      while (e < repl.size() && isNameByte(repl[e])) ++e;
      if (e > next) {
        name = repl.substr(next, e - next);
        next = e;
      }
    }
    if (name.empty()) {  // malformed: the dollar stays as it is
      out.push_back('$');
      ++i;
      continue;
    }
    bool digits = true;
    for (char c : name) digits = digits && c >= '0' && c <= '9';
    int group = -1;
    if (digits) {
      // Nine digits always fit an int; a longer number would make stoi throw, so it counts as no
      // group.
      if (name.size() < 10) group = std::stoi(std::string(name));
    } else if (auto it = names.find(std::string(name)); it != names.end()) {
      group = it->second;
    }
    // An unknown name, a number out of range or a group that took no part expands to nothing.
    if (group >= 0 && static_cast<std::size_t>(group) < sub.size() && sub[group].data() != nullptr) {
      out.append(view(sub[group]));
    }
    i = next;
  }
}

}  // namespace

int luaRegexFind(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string text = CheckString(L, 1);
    std::string pattern = CheckString(L, 2);
    auto re = compile(pattern);
    if (!re->ok()) return SoftFail(L, "invalid regex: " + re->error());
    Sub sub;
    // An empty match also gives nil: "a*" on "baa" matches emptily at 0, and the later "aa" is not
    // looked for.
    if (!matchFrom(*re, text, 0, sub) || sub[0].empty()) {
      lua_pushnil(L);
      return 1;
    }
    PushString(L, view(sub[0]));
    return 1;
  });
}

int luaRegexMatch(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string text = CheckString(L, 1);
    std::string pattern = CheckString(L, 2);
    auto re = compile(pattern);
    if (!re->ok()) return SoftFail(L, "invalid regex: " + re->error());
    Sub sub;
    if (!matchFrom(*re, text, 0, sub)) {
      lua_pushnil(L);
      return 1;
    }
    // The whole match sits at index 1 and group n at n + 1. A group that took no part still fills
    // its slot from an empty view, so later groups keep their places.
    lua_createtable(L, static_cast<int>(sub.size()), 0);
    for (std::size_t i = 0; i < sub.size(); ++i) {
      PushString(L, view(sub[i]));
      lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
  });
}

int luaRegexFindAll(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string text = CheckString(L, 1);
    std::string pattern = CheckString(L, 2);
    // -1 stands for no limit; with 0 the loop is not entered and the result is nil.
    std::int64_t limit = lua_isnoneornil(L, 3) ? -1 : CheckCount(L, 3);
    auto re = compile(pattern);
    if (!re->ok()) return SoftFail(L, "invalid regex: " + re->error());
    // Each match goes into the list as it is found, so the interpreter's
    // memory limit sees the list grow; the budget is looked at per match.
    lua_newtable(L);
    int list = lua_gettop(L);
    std::int64_t found = 0;
    std::string_view t(text);
    Sub sub;
    std::size_t pos = 0;
    std::int64_t prevEnd = -1;
    std::int64_t tries = 0;
    while ((limit < 0 || found < limit) && pos <= t.size()) {
      if (!SpendSteps(L, 1, (tries++ & 63) == 0)) Raise(ExceededText(L));
      if (!matchFrom(*re, t, pos, sub)) break;
      std::size_t s = start(t, sub[0]), e = end(t, sub[0]);
      // The engine read up to the match's end.
      if (!SpendSteps(L, static_cast<std::int64_t>((e - pos) / 64), false)) Raise(ExceededText(L));
      bool accept = true;
      // An empty match at pos must still move forward, by a whole character, or the loop would not
      // end. It is dropped if it touches the previous match. For "a*" on "baa", the empty match at
      // 0 is kept, "aa" is taken from 1 to 3, and the empty match at 3 is dropped, giving {"",
      // "aa"}.
      if (e == pos) {
        if (static_cast<std::int64_t>(s) == prevEnd) accept = false;
        pos += runeWidth(t, pos);
      } else {
        pos = e;
      }
      prevEnd = static_cast<std::int64_t>(e);
      if (!accept) continue;
      // Room for the string and for the list's next doubling, so that the
      // allocator's refusal never jumps over this frame.
      std::size_t need = sub[0].size() + 64 + static_cast<std::size_t>(found + 1) * 32;
      if (!MemoryLeft(L, need)) {
        NoteMemoryExceeded(L, need);
        Raise("not enough memory");
      }
      PushString(L, view(sub[0]));
      lua_rawseti(L, list, static_cast<int>(++found));
    }
    if (found == 0) {
      // The nil goes on top of the empty list, and only the top value is returned.
      lua_pushnil(L);
      return 1;
    }
    return 1;
  });
}

int luaRegexReplace(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string text = CheckString(L, 1);
    std::string pattern = CheckString(L, 2);
    std::string repl = CheckString(L, 3);
    auto re = compile(pattern);
    if (!re->ok()) return SoftFail(L, "invalid regex: " + re->error());
    std::string_view t(text);
    std::string out;
    Sub sub;
    std::size_t lastEnd = 0, pos = 0;
    std::int64_t n = 0;
    while (pos <= t.size()) {
      // The text being built is held here: it may not outgrow the budget.
      if (!SpendSteps(L, 1, (n++ & 63) == 0)) Raise(ExceededText(L));
      // Checked before each search, against the size built so far.
      if (!MemoryLeft(L, out.size())) {
        NoteMemoryExceeded(L, out.size());
        Raise("not enough memory");
      }
      if (!matchFrom(*re, t, pos, sub)) break;
      std::size_t s = start(t, sub[0]), e = end(t, sub[0]);
      // Long matches cost more: one ending 640 bytes past pos spends 10 extra steps.
      if (!SpendSteps(L, static_cast<std::int64_t>((e - pos) / 64), false)) Raise(ExceededText(L));
      out.append(t.substr(lastEnd, s - lastEnd));
      // An empty match right after the previous one is not replaced, but one at the start of the
      // text is. Replacing "a*" by "x" in "baa" gives "xbx": x at 0, the copied b, x for "aa", and
      // nothing at 3.
      if (e > lastEnd || s == 0) expand(out, repl, *re, sub);
      lastEnd = e;
      std::size_t w = runeWidth(t, pos);
      // If the match ended before the next character does, pos skips that whole character. An
      // empty match in front of a two-byte character moves pos by 2, so no replacement lands
      // inside it; the skipped bytes are copied later through lastEnd.
      if (pos + w > e) {
        pos += w;
      } else if (pos + 1 > e) {
        ++pos;
      } else {
        pos = e;
      }
    }
    // Copies what follows the last match; with no match lastEnd is 0 and the text comes back
    // unchanged.
    out.append(t.substr(std::min(lastEnd, t.size())));
    PushString(L, out);
    return 1;
  });
}

void registerRegexFunctions(lua_State* L, int table) {
  // Made absolute first, since each pushed function would shift what a negative index refers to.
  table = AbsIndex(L, table);
  const std::pair<const char*, lua_CFunction> fns[] = {
      {"regex_find", luaRegexFind},
      {"regex_match", luaRegexMatch},
      {"regex_find_all", luaRegexFindAll},
      {"regex_replace", luaRegexReplace},
  };
  for (const auto& [name, fn] : fns) {
    lua_pushcfunction(L, fn);
    lua_setfield(L, table, name);
  }
}

}  // namespace kestrix::luaplugin::plugin
