/*
 * Runs Lua patterns with a backtracking matcher and charges the work to the budget of the current
 * call. An entry point sets up a matchState and tries match at successive subject positions;
 * doMatch walks the pattern and recurses through match wherever a step may have to be undone.
 * Captures stay pointers into the subject until a match succeeds, and only then become Lua values.
 * Steps gather in the state and are spent in batches, so the remainder is settled when the
 * matching ends. level is zeroed before each attempt, because a successful one leaves its captures
 * in place.
 */
#include "internal/luaplugin/plugin/patterns.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/luaplugin/plugin/budget.h"

// Errors are raised with luaL_error, which jumps over the frames below it:
// nothing here holds an object with a destructor.
namespace kestrix::luaplugin::plugin {
namespace {

constexpr char kEsc = '%';
// A pattern with none of these goes to memFind. ')' is not among them, so find looks for "x)" as
// plain text, while match raises an error once it reaches the ')'.
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
// Negative values of a capture's len are marks, not lengths: this one stands from startCapture
// until endCapture fills in the real length.
constexpr std::ptrdiff_t kCapUnfinished = -1;
constexpr std::ptrdiff_t kCapPosition = -2;
// Steps counted before the budget is looked at.
constexpr std::int64_t kStepBatch = 4096;

// char may be signed: the ctype functions need 0 to 255, and set ranges must compare bytes above
// 127 as large, not negative.
inline int uc(char c) { return static_cast<unsigned char>(c); }

// State of one library call. Entries below level in capture are in use, depth counts the nested
// calls of match, and steps holds what is counted but not yet spent.
struct matchState {
  const char* srcInit;
  const char* srcEnd;
  lua_State* L;
  int level;
  int depth;
  std::int64_t steps;
  struct {
    const char* init;
    std::ptrdiff_t len;
  } capture[kMaxCaptures];
};

void initState(matchState* ms, lua_State* L, const char* s, std::size_t ls) {
  ms->L = L;
  ms->srcInit = s;
  ms->srcEnd = s + ls;
  ms->level = 0;
  ms->depth = 0;
  ms->steps = 0;
}

// Spends what the matcher counted; past a limit the match ends here.
void settle(matchState* ms) {
  std::int64_t n = ms->steps;
  ms->steps = 0;
  if (!SpendSteps(ms->L, n)) luaL_error(ms->L, "%s", ExceededText(ms->L));
}

inline void step(matchState* ms, std::int64_t n = 1) {
  ms->steps += n;
  if (ms->steps >= kStepBatch) settle(ms);
}

// Spends the rest without a look at the clock (the hook looks soon enough).
void settleQuietly(matchState* ms) {
  if (ms->steps > 0 && !SpendSteps(ms->L, ms->steps, false)) {
    ms->steps = 0;
    luaL_error(ms->L, "%s", ExceededText(ms->L));
  }
  ms->steps = 0;
}

// Turns the digit of a back reference into an index: '1' gives 0. "%0" gives -1 and is refused, as
// is a capture still open, such as the one in "(a%1)".
int checkCapture(matchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished) {
    return luaL_error(ms->L, "invalid capture index");
  }
  return l;
}

// Finds the innermost open capture. In "((a)b)" the first ')' closes index 1; at the second, index
// 1 has a length already, so the search goes down to index 0.
int captureToClose(matchState* ms) {
  int level = ms->level;
  for (level--; level >= 0; level--) {
    if (ms->capture[level].len == kCapUnfinished) return level;
  }
  return luaL_error(ms->L, "invalid pattern capture");
}

// Returns the place just after one single-character item, where a repetition mark may stand: for
// "%a+" and "[a-z]+" alike that is the '+'.
const char* classEnd(matchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (*p == '\0') luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[':
      if (*p == '^') p++;
      do {
        // A ']' right after '[' or '[^' is part of the set.
        if (*p == '\0') luaL_error(ms->L, "malformed pattern (missing ']')");
        // An escaped character is skipped, so "%]" does not close the set. The zero is not
        // skipped: in "[a%" the next pass must still see it and raise the error.
        if (*(p++) == kEsc && *p != '\0') p++;
      } while (*p != ']');
      return p + 1;
    default:
      return p;
  }
}

// An upper-case class letter negates its class: '7' against 'D' is a digit, so the answer is 0.
// Anything that names no class stands for itself, so "%." matches a dot and "%g" just the letter
// g.
int matchClass(int c, int cl) {
  int res;
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
  }
  if (std::islower(cl)) return res;
  return !res;
}

// p at '[', ec at the closing ']'.
int matchBracketClass(int c, const char* p, const char* ec) {
  int sig = 1;
  if (*(p + 1) == '^') {
    sig = 0;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (matchClass(c, uc(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (uc(*(p - 2)) <= c && c <= uc(*p)) return sig;
    } else if (uc(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

// ep must come from classEnd for the same p, since ep - 1 is taken as the closing ']'. Callers
// check first that the subject has a character left.
int singleMatch(int c, const char* p, const char* ep) {
  switch (*p) {
    case '.': return 1;
    case kEsc: return matchClass(c, uc(*(p + 1)));
    case '[': return matchBracketClass(c, p, ep - 1);
    default: return uc(*p) == c;
  }
}

const char* match(matchState* ms, const char* s, const char* p);

const char* matchBalance(matchState* ms, const char* s, const char* p) {
  if (*p == 0 || *(p + 1) == 0) luaL_error(ms->L, "unbalanced pattern");
  // At the subject's end *s is the string's terminating zero.
  if (*s != *p) return nullptr;
  int b = *p, e = *(p + 1), cont = 1;
  while (++s < ms->srcEnd) {
    step(ms);
    // The closing character is tested before the opening one, so with equal delimiters the second
    // one closes. For "%b()" on "(a(b)c)d" cont goes 1, 2, 1, 0 and the match ends before 'd'.
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

// ep is at the repetition mark and the rest of the pattern follows it. For "a*ab" on "aaab" the
// run is 3 long; "ab" fails there, then matches after giving one 'a' back. i reaches 0, so an
// empty run is tried too.
const char* maxExpand(matchState* ms, const char* s, const char* p, const char* ep) {
  std::ptrdiff_t i = 0;
  while (s + i < ms->srcEnd && singleMatch(uc(*(s + i)), p, ep)) {
    i++;
    step(ms);
  }
  // The longest run first, then one shorter at a time.
  while (i >= 0) {
    const char* res = match(ms, s + i, ep + 1);
    if (res) return res;
    i--;
  }
  return nullptr;
}

// Tries the rest of the pattern before taking each further character: "a-$" on "aaa" fails at
// offsets 0, 1 and 2 and matches at 3.
const char* minExpand(matchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = match(ms, s, ep + 1);
    if (res != nullptr) return res;
    if (s < ms->srcEnd && singleMatch(uc(*s), p, ep)) {
      s++;
    } else {
      return nullptr;
    }
  }
}

const char* startCapture(matchState* ms, const char* s, const char* p, std::ptrdiff_t what) {
  int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = match(ms, s, p);
  // Undone on failure, so that another choice earlier in the pattern finds the slot free again.
  if (res == nullptr) ms->level--;
  return res;
}

const char* endCapture(matchState* ms, const char* s, const char* p) {
  int l = captureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = match(ms, s, p);
  // Reopened on failure, because an earlier item may retry and close it elsewhere. With "(a*)ab"
  // on "aab" the capture first gets length 2, the rest fails, and it is closed again with length
  // 1.
  if (res == nullptr) ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* matchCapture(matchState* ms, const char* s, int l) {
  l = checkCapture(ms, l);
  // A position capture's length, taken unsigned, fits no subject.
  auto len = static_cast<std::size_t>(ms->capture[l].len);
  if (static_cast<std::size_t>(ms->srcEnd - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0) {
    return s + len;
  }
  return nullptr;
}

// The matcher proper; recursion is only where an item needs a choice.
const char* doMatch(matchState* ms, const char* s, const char* p) {
init:
  // Counted for each item, also those reached by goto, so long stretches of pattern without
  // recursion are charged as well.
  step(ms);
  switch (*p) {
    case '(':
      if (*(p + 1) == ')') return startCapture(ms, s, p + 2, kCapPosition);
      return startCapture(ms, s, p + 1, kCapUnfinished);
    case ')':
      return endCapture(ms, s, p + 1);
    case kEsc:
      switch (*(p + 1)) {
        case 'b':
          s = matchBalance(ms, s, p + 2);
          if (s == nullptr) return nullptr;
          p += 4;
          goto init;
        case 'f': {
          p += 2;
          if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
          const char* ep = classEnd(ms, p);
          // Before the subject's start a zero is assumed, and at its end *s is the terminating
          // zero. "%f[%a]" can thus match at the first letter, and "%f[%W]" after the last one.
          char previous = (s == ms->srcInit) ? '\0' : *(s - 1);
          if (matchBracketClass(uc(previous), p, ep - 1) || !matchBracketClass(uc(*s), p, ep - 1)) return nullptr;
          p = ep;
          goto init;
        }
        default:
          if (std::isdigit(uc(*(p + 1)))) {
            s = matchCapture(ms, s, uc(*(p + 1)));
            if (s == nullptr) return nullptr;
            p += 2;
            goto init;
          }
          goto dflt;
      }
    case '\0':
      return s;
    case '$':
      // '$' is an anchor only as the pattern's last character; in "a$b" it is an ordinary one.
      if (*(p + 1) == '\0') return (s == ms->srcEnd) ? s : nullptr;
      goto dflt;
    default:
    dflt: {
      const char* ep = classEnd(ms, p);
      // The end is checked first: the terminating zero is not part of the subject, yet "." or "%z"
      // would match it.
      int m = s < ms->srcEnd && singleMatch(uc(*s), p, ep);
      switch (*ep) {
        case '?': {
          const char* res;
          // With the character taken first; if the rest fails, the loop goes on in this frame as
          // though the item were absent.
          if (m && ((res = match(ms, s + 1, ep + 1)) != nullptr)) return res;
          p = ep + 1;
          goto init;
        }
        case '*':
          return maxExpand(ms, s, p, ep);
        case '+':
          // m has already vouched for the first character, so the rest is a '*' starting one
          // further on.
          return m ? maxExpand(ms, s + 1, p, ep) : nullptr;
        case '-':
          return minExpand(ms, s, p, ep);
        default:
          if (!m) return nullptr;
          s++;
          p = ep;
          goto init;
      }
    }
  }
}

const char* match(matchState* ms, const char* s, const char* p) {
  // Bounds the C stack. An error leaves depth raised, which does no harm as the state is given up
  // with the call.
  if (++ms->depth > kMaxPatternDepth) luaL_error(ms->L, "pattern too complex");
  const char* res = doMatch(ms, s, p);
  ms->depth--;
  return res;
}

const char* memFind(matchState* ms, const char* s1, std::size_t l1, const char* s2, std::size_t l2) {
  if (l2 == 0) return s1;
  if (l2 > l1) return nullptr;
  l2--;  // the first character is found by memchr
  // l1 now counts the possible starting places. For "lo" in "hello" there are 4: the 'l' at offset
  // 2 fails on its second character, one place is left, and the match is found at offset 3.
  l1 = l1 - l2;
  while (l1 > 0) {
    const char* init = static_cast<const char*>(std::memchr(s1, *s2, l1));
    if (init == nullptr) break;
    init++;
    // memchr is cheap per byte, so a scan costs one step plus one for every 64 bytes passed.
    step(ms, (init - s1) / 64 + 1);
    if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
    l1 -= static_cast<std::size_t>(init - s1);
    s1 = init;
  }
  return nullptr;
}

// With no captures in the pattern, index 0 means the whole match from s to e; this is why "%1"
// works in a replacement for a pattern without parentheses.
void pushOneCapture(matchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i == 0) {
      lua_pushlstring(ms->L, s, static_cast<std::size_t>(e - s));
    } else {
      luaL_error(ms->L, "invalid capture index");
    }
  } else {
    std::ptrdiff_t l = ms->capture[i].len;
    if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
    if (l == kCapPosition) {
      lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
    } else {
      lua_pushlstring(ms->L, ms->capture[i].init, static_cast<std::size_t>(l));
    }
  }
}

int pushCaptures(matchState* ms, const char* s, const char* e) {
  // find passes a null s: it has already pushed the positions and adds real captures only, not the
  // whole match.
  int nlevels = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, nlevels, "too many captures");
  for (int i = 0; i < nlevels; i++) pushOneCapture(ms, i, s, e);
  return nlevels;
}

// Negative positions count from the end: with length 5, -1 becomes 5 and -9 becomes 0. Positions
// past the end come back unchanged and are cut by findAux.
std::ptrdiff_t posRelative(std::ptrdiff_t pos, std::size_t len) {
  if (pos < 0) pos += static_cast<std::ptrdiff_t>(len) + 1;
  return pos >= 0 ? pos : 0;
}

int findAux(lua_State* L, int find) {
  std::size_t l1, l2;
  const char* s = luaL_checklstring(L, 1, &l1);
  const char* p = luaL_checklstring(L, 2, &l2);
  std::ptrdiff_t init = posRelative(luaL_optinteger(L, 3, 1), l1) - 1;
  if (init < 0) {
    init = 0;
  } else if (static_cast<std::size_t>(init) > l1) {
    init = static_cast<std::ptrdiff_t>(l1);
  }
  matchState ms;
  initState(&ms, L, s, l1);
  // Specials are looked for up to the pattern's first zero, as C does.
  if (find && (lua_toboolean(L, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
    const char* s2 = memFind(&ms, s + init, l1 - static_cast<std::size_t>(init), p, l2);
    settleQuietly(&ms);
    if (s2) {
      lua_pushinteger(L, s2 - s + 1);
      lua_pushinteger(L, static_cast<lua_Integer>(s2 - s + static_cast<std::ptrdiff_t>(l2)));
      return 2;
    }
  } else {
    int anchor = (*p == '^') ? (p++, 1) : 0;
    const char* s1 = s + init;
    // The subject's end is tried as a start too, so "$" and empty matches can succeed there.
    do {
      const char* res;
      ms.level = 0;
      ms.depth = 0;
      if ((res = match(&ms, s1, p)) != nullptr) {
        settleQuietly(&ms);
        if (find) {
          lua_pushinteger(L, s1 - s + 1);
          // res is one past the match counting from 0, which equals the last matched position
          // counting from 1.
          lua_pushinteger(L, res - s);
          return pushCaptures(&ms, nullptr, nullptr) + 2;
        }
        return pushCaptures(&ms, s1, res);
      }
    } while (s1++ < ms.srcEnd && !anchor);
    settleQuietly(&ms);
  }
  lua_pushnil(L);
  return 1;
}

// The iterator's upvalues are the subject, the pattern and the offset to go on from. A leading '^'
// is not stepped over here, so doMatch takes it as a plain character.
int gmatchAux(lua_State* L) {
  std::size_t ls;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tostring(L, lua_upvalueindex(2));
  matchState ms;
  initState(&ms, L, s, ls);
  for (const char* src = s + static_cast<std::size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.srcEnd;
       src++) {
    const char* e;
    ms.level = 0;
    ms.depth = 0;
    if ((e = match(&ms, src, p)) != nullptr) {
      settleQuietly(&ms);
      lua_Integer newstart = e - s;
      // Without this an empty match would be found again forever. Over "abc" the empty pattern
      // stores 1, 2, 3, then 4, which is past the end, and the next call returns nothing.
      if (e == src) newstart++;  // an empty match: on by at least one
      lua_pushinteger(L, newstart);
      lua_replace(L, lua_upvalueindex(3));
      return pushCaptures(&ms, src, e);
    }
  }
  settleQuietly(&ms);
  return 0;
}

void addS(matchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  std::size_t l;
  const char* news = lua_tolstring(ms->L, 3, &l);
  step(ms, static_cast<std::int64_t>(l / 16) + 1);
  for (std::size_t i = 0; i < l; i++) {
    if (news[i] != kEsc) {
      luaL_addchar(b, news[i]);
    } else {
      i++;  // a '%' at the end escapes the string's terminating zero
      if (!std::isdigit(uc(news[i]))) {
        luaL_addchar(b, news[i]);
      } else if (news[i] == '0') {
        luaL_addlstring(b, s, static_cast<std::size_t>(e - s));
      } else {
        pushOneCapture(ms, news[i] - '1', s, e);
        luaL_addvalue(b);
      }
    }
  }
}

void addValue(matchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      addS(ms, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      int n = pushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      pushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  // nil and false keep the matched text. One string must be on top of the stack here, which
  // luaL_addvalue takes off again.
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<std::size_t>(e - s));  // the match stays as it was
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

}  // namespace

int budgetedFind(lua_State* L) { return findAux(L, 1); }

int budgetedMatch(lua_State* L) { return findAux(L, 0); }

int budgetedGmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // Extra arguments are dropped so that the closure takes exactly subject, pattern and offset.
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, gmatchAux, 3);
  return 1;
}

int budgetedGsub(lua_State* L) {
  std::size_t srcl;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checkstring(L, 2);
  int tr = lua_type(L, 3);
  // The default limit is the most matches there can be: one at each character and one at the end.
  int maxS = luaL_optint(L, 4, static_cast<int>(srcl + 1));
  int anchor = (*p == '^') ? (p++, 1) : 0;
  int n = 0;
  luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                "string/function/table expected");
  matchState ms;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  initState(&ms, L, src, srcl);
  while (n < maxS) {
    const char* e;
    ms.level = 0;
    ms.depth = 0;
    e = match(&ms, src, p);
    if (e) {
      n++;
      addValue(&ms, &b, src, e);
    }
    // Only a non-empty match moves src by itself; otherwise one character is copied over.
    // Replacing "" by "-" in "abc" gives "-a-b-c-" with a count of 4.
    if (e && e > src) {
      src = e;
    } else if (src < ms.srcEnd) {
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  settleQuietly(&ms);
  luaL_addlstring(&b, src, static_cast<std::size_t>(ms.srcEnd - src));
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

int budgetedRep(lua_State* L) {
  std::size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  int n = luaL_checkint(L, 2);
  // Repeating nothing is nothing, however often: no loop of empty appends.
  if (l == 0 || n <= 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  // The result's size is known before it is made: one that does not fit
  // the memory left is refused at once. It is built in a scratch block of
  // the interpreter's own memory, doubling, then copied into the string.
  std::size_t count = static_cast<std::size_t>(n);
  // Dividing avoids an overflow in l * count, and the quarter leaves room for 2 * total + 64
  // below. Twice the total is needed because scratch block and string exist together.
  if (l > (SIZE_MAX / 4) / count) return luaL_error(L, "not enough memory");
  std::size_t total = l * count;
  if (!MemoryLeft(L, 2 * total + 64)) {
    NoteMemoryExceeded(L, 2 * total + 64);
    return luaL_error(L, "not enough memory");
  }
  char* out = static_cast<char*>(lua_newuserdata(L, total));
  std::memcpy(out, s, l);
  for (std::size_t done = l; done < total;) {
    // done is a multiple of l while the loop runs, so copying from the front continues the
    // repetition. For 2 bytes 7 times it goes 2, 4, 8, and a last copy of 6 makes 14.
    std::size_t step = std::min(done, total - done);
    // Copying costs time, not instructions: the clock is looked at.
    if (!SpendSteps(L, 0)) return luaL_error(L, "%s", ExceededText(L));
    std::memcpy(out + done, out, step);
    done += step;
  }
  lua_pushlstring(L, out, total);
  return 1;
}

namespace {

// A library function that may run long without allocating (a sort, a shift
// of a long list, a full collection), called in the caller's own frame so
// its messages name it as before; the clock is looked at when it returns.
int lookAfter(lua_State* L) {
  auto fn = reinterpret_cast<lua_CFunction>(lua_touserdata(L, lua_upvalueindex(1)));
  int n = fn(L);
  if (!SpendSteps(L, 1)) return luaL_error(L, "%s", ExceededText(L));
  return n;
}

// A null table means the globals. Only the C function's pointer is kept, so the wrapped function
// must not use upvalues of its own; a Lua function or a missing name is left as it is.
void wrapSlow(lua_State* L, const char* table, const char* name) {
  int top = lua_gettop(L);
  if (table != nullptr) {
    lua_getglobal(L, table);
  } else {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
  }
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, name);
    lua_CFunction fn = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (fn != nullptr) {
      lua_pushlightuserdata(L, reinterpret_cast<void*>(fn));
      lua_pushcclosure(L, lookAfter, 1);
      lua_setfield(L, -2, name);
    }
  }
  lua_settop(L, top);
}

}  // namespace

// The standard libraries must be open already, since only what is found gets wrapped. Call it once
// per interpreter: a second wrap would make lookAfter call itself.
void InstallBudgetedLibrary(lua_State* L) {
  for (const char* name : {"sort", "insert", "remove", "concat", "maxn"}) wrapSlow(L, "table", name);
  wrapSlow(L, nullptr, "collectgarbage");
  lua_getglobal(L, "string");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  const struct {
    const char* name;
    lua_CFunction fn;
  } fns[] = {{"find", budgetedFind},
             {"match", budgetedMatch},
             {"gmatch", budgetedGmatch},
             {"gsub", budgetedGsub},
             {"rep", budgetedRep}};
  for (const auto& f : fns) {
    lua_pushcfunction(L, f.fn);
    lua_setfield(L, -2, f.name);
  }
  lua_pop(L, 1);
}

}  // namespace kestrix::luaplugin::plugin
