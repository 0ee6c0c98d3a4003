/*
 * Works on slash-separated paths as text, checks that paths stay below a root, and matches
 * shell-style patterns. Clean is the base: Join, Dir, Abs and Rel produce or compare cleaned
 * paths, and the containment checks join root and path, then ask Rel whether the result climbs
 * out. The stricter checks also consult the disk, first looking for links below the root and then
 * comparing resolved paths. Glob splits a pattern into directory and name, and tests directory
 * entries with Match. Refusals are logged at debug level or simply returned as a false result.
 */
#include "internal/strutils/filepath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_set>

#include "internal/common/fs.h"
#include "internal/logger/logger.h"

namespace kestrix::strutils {

// Shortens the path in one pass without touching the disk: r reads, out collects. dotdot is the
// length of out that a ".." may not cut into, either the leading slash or the ".." elements
// already kept. Thus "/a/b/../c" gives "/a/c", "/../x" gives "/x" and "a/.." gives ".".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      // The branch before has taken a "." that ends the path, so reading path[r + 1] in the
      // condition stays in range.
      r += 2;
      if (out.size() > dotdot) {
        // Drops the last element with its slash: for "/a/b" w goes back from 3 to 2 and "/a"
        // remains.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        // A relative path has nothing left to drop, so the ".." is kept and dotdot moves behind
        // it; a later ".." then can't cancel it. In a rooted path it vanishes.
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

// Leading empty parts are skipped, so that they don't turn a relative result into a rooted one;
// later ones only double a slash, which Clean removes. A part starting with "/" is still appended:
// "/r" and "/etc" give "/r/etc". A ".." can climb out of the first part, so callers that need
// containment check the result.
std::string Join(const std::vector<std::string_view>& parts) {
  std::string s;
  bool any = false;
  for (auto p : parts) {
    if (p.empty() && !any) continue;
    if (any) s.push_back('/');
    s.append(p);
    any = true;
  }
  if (!any) return "";
  return Clean(s);
}

std::string Join(std::string_view a, std::string_view b) { return Join(std::vector<std::string_view>{a, b}); }

// Keeps the slash for Clean, so "/a" gives "/" and not an empty string. Dir("/") is "/" again,
// which ends the upward walk in resolvePathForContainment.
std::string Dir(std::string_view path) {
  auto i = path.rfind('/');
  if (i == std::string_view::npos) return ".";
  return Clean(path.substr(0, i + 1));
}

// Trailing slashes don't count: "/a/b/" gives "b". A path of slashes alone gives "/".
std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  auto i = path.rfind('/');
  if (i != std::string_view::npos) path = path.substr(i + 1);
  return std::string(path);
}

bool IsAbs(std::string_view path) { return !path.empty() && path[0] == '/'; }

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return PathError("getwd", ".", errno);
  return Join(buf, path);
}

// Compares both cleaned paths element by element and stops at the first difference, with b0 and t0
// at its start. For base "/a/b/c" and target "/a/d" both stop at 3; "b/c" has one slash, so the
// result is "../../d". It is text only, with no regard to links.
Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  auto fail = [&] {
    return Error::New("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath));
  };
  if (baseSlashed != targSlashed) return fail();
  const std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Equal paths returned earlier, so a differing element is certain to come and end the loop.
  for (;;) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The base goes up through a directory whose name is not known, so there is no way to say how to
  // get back into it.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return fail();
  if (b0 != bl) {
    std::size_t seps = std::count(base.begin() + static_cast<std::ptrdiff_t>(b0), base.end(), '/');
    // One ".." for the first remaining base element and one more for each slash after it.
    std::string buf = "..";
    for (std::size_t i = 0; i < seps; ++i) buf += "/..";
    if (t0 != tl) {
      buf.push_back('/');
      buf.append(targ, t0, std::string::npos);
    }
    return buf;
  }
  return targ.substr(t0);
}

// A backslash separates elements too, so "a\\..\\b" counts. The loop runs one step past the end to
// test the last element.
bool HasParentReference(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

namespace {

bool isRelativePath(std::string_view path, std::string_view shown) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) {
    logger::Debug("expected relative path, received absolute path '", shown,
                  "'; skipping file due to directory traversal risk");
    return false;
  }
  return true;
}

// Only a ".." element is a traversal; "a..b" is an ordinary name.
bool isPathWithoutTraversal(std::string_view path, std::string_view shown) {
  if (HasParentReference(path)) {
    logger::Debug("expected path without parent directory references, received '", shown,
                  "'; skipping file due to directory traversal risk");
    return false;
  }
  return true;
}

// Compares text only. The slash in "../" matters: a name such as "..data" directly under base is
// inside.
bool isPathWithinDestination(std::string_view base, std::string_view target, std::string_view shown) {
  auto rel = Rel(base, target);
  if (!rel.ok()) {
    logger::Debug("expected valid path relationship, received '", shown, "'; skipping file due to path resolution error");
    return false;
  }
  const std::string& r = rel.value();
  if (r == ".." || r.starts_with("../")) {
    logger::Debug("expected path within destination directory, received '", shown,
                  "'; skipping file due to directory traversal risk");
    return false;
  }
  return true;
}

bool isSymlinkNoFollow(const std::string& p, bool& exists) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    // Every lstat failure counts as not existing, not just a missing name.
    exists = false;
    return false;
  }
  exists = true;
  return S_ISLNK(st.st_mode);
}

// Leading "/" dropped, then one leading "\" from what is left.
std::string_view dropLeadingRoot(std::string_view p) {
  if (!p.empty() && p[0] == '/') {
    p.remove_prefix(1);
    if (!p.empty() && p[0] == '\\') p.remove_prefix(1);
  }
  return p;
}

}  // namespace

// Tests each element below root in turn, for "/r/a/b" first "/r/a" and then "/r/a/b"; links in the
// root's own path are not looked at. A path outside root gives false as well, so callers check
// containment first.
bool hasSymlinkWithinRoot(std::string_view root, std::string_view path) {
  std::string r = Clean(root);
  auto rel = Rel(r, Clean(path));
  if (!rel.ok()) return false;
  const std::string& rs = rel.value();
  if (rs == ".." || rs.starts_with("../") || rs == ".") return false;
  std::string cur = r;
  std::size_t start = 0;
  while (start <= rs.size()) {
    std::size_t end = rs.find('/', start);
    if (end == std::string::npos) end = rs.size();
    cur = Join(cur, std::string_view(rs).substr(start, end - start));
    bool exists = false;
    if (isSymlinkNoFollow(cur, exists)) return true;
    // Nothing below an element that can't be found needs testing.
    if (!exists) return false;
    start = end + 1;
  }
  return false;
}

// Resolves links even if the end of the path does not exist yet: it goes up to the deepest
// existing ancestor, resolves that and puts the missing names back. If /w links to /data and holds
// no "new", "/w/new/x" becomes "/data/new/x".
Result<std::string> resolvePathForContainment(std::string_view path) {
  ASSIGN_OR_RETURN(auto abs, Abs(path));
  std::string cur = abs;
  std::vector<std::string> dropped;
  struct stat st {};
  // lstat finds a dangling link as existing, so the walk stops there and realpath fails, instead
  // of the link passing for a missing name.
  while (::lstat(cur.c_str(), &st) != 0) {
    std::string parent = Dir(cur);
    if (parent == cur) return ErrNotExist();
    dropped.push_back(Base(cur));
    cur = std::move(parent);
  }
  char* resolved = ::realpath(cur.c_str(), nullptr);
  if (resolved == nullptr) return PathError("lstat", cur, errno);
  std::string out = resolved;
  std::free(resolved);
  // The names were collected from the end of the path upwards, so they go back in reverse.
  for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) out = Join(out, *it);
  return Clean(out);
}

// The strict, text-only check. One leading slash is forgiven, but "//x" is still absolute after
// that and refused. Any ".." element is refused, even in "a/../b", which would stay inside.
PathCheck SafePath(std::string_view root, std::string_view entry) {
  if (root.empty() || entry.empty()) return {"", false};
  std::string_view rest = entry;
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  if (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
  if (!isRelativePath(rest, entry) || !isPathWithoutTraversal(rest, entry)) return {"", false};
  std::string joined = Join(root, rest);
  if (!isPathWithinDestination(root, joined, entry)) return {"", false};
  return {std::move(joined), true};
}

// Unlike SafePath this accepts ".." as long as the joined result stays inside: "/a/../etc" gives
// etc under root, "/../x" is refused. An empty path gives the root itself.
PathCheck ContainedPath(std::string_view root, std::string_view path) {
  if (root.empty()) return {"", false};
  std::string_view rest = dropLeadingRoot(path);
  std::string cleanRoot = Clean(root);
  std::string joined = Join(cleanRoot, rest);
  if (!isPathWithinDestination(cleanRoot, joined, path)) return {"", false};
  return {std::move(joined), true};
}

// Adds two disk checks to the text check of ContainedPath: no link below the root, and containment
// again after resolving. The answer describes the moment of the call; the path returned is the
// unresolved one.
PathCheck ContainedPathNoSymlinks(std::string_view root, std::string_view path) {
  if (root.empty()) return {"", false};
  std::string_view rest = dropLeadingRoot(path);
  std::string cleanRoot = Clean(root);
  std::string joined = Join(cleanRoot, rest);
  if (!isPathWithinDestination(cleanRoot, joined, path)) return {"", false};
  if (hasSymlinkWithinRoot(cleanRoot, joined)) return {"", false};
  // The root may itself be reached through a link, so both sides are resolved before they are
  // compared.
  auto rr = resolvePathForContainment(cleanRoot);
  if (!rr.ok()) return {"", false};
  auto rj = resolvePathForContainment(joined);
  if (!rj.ok()) return {"", false};
  if (!isPathWithinDestination(rr.value(), rj.value(), path)) return {"", false};
  return {Clean(joined), true};
}

// Takes the first root that contains the path by text, has no link on the way down to it and still
// contains it once both are resolved. A root that fails a step is passed over, so one bad root
// does not spoil the others. Relative paths and roots start from the working directory.
PathCheck VerifyWithinRoots(const std::vector<std::string>& roots, std::string_view path) {
  std::string p;
  if (IsAbs(path)) {
    p = Clean(path);
  } else {
    auto abs = Abs(path);
    if (!abs.ok()) {
      logger::Debug("unable to resolve plugin file path '", path, "'; refusing read due to directory traversal risk");
      return {"", false};
    }
    p = Clean(abs.value());
  }
  for (const auto& root : roots) {
    if (root.empty()) continue;
    std::string r = Clean(root);
    if (!IsAbs(r)) {
      auto abs = Abs(r);
      if (!abs.ok()) continue;
      r = abs.value();
    }
    if (!isPathWithinDestination(r, p, path)) continue;
    if (hasSymlinkWithinRoot(r, p)) continue;
    auto rr = resolvePathForContainment(r);
    if (!rr.ok()) continue;
    auto rp = resolvePathForContainment(p);
    if (!rp.ok()) continue;
    if (!isPathWithinDestination(rr.value(), rp.value(), path)) continue;
    return {std::move(p), true};
  }
  logger::Debug("plugin file path '", path, "' resolves outside the artifact root(s); refusing read due to directory traversal risk");
  return {"", false};
}

// ---- shell-style matching -------------------------------------------------

const Error& ErrBadPattern() {
  static const Error e = Error::New("syntax error in pattern");
  return e;
}

namespace {

constexpr char32_t kRuneError = 0xFFFD;

// One UTF-8 sequence: (code point, length); invalid input gives (U+FFFD, 1).
std::pair<char32_t, std::size_t> decodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  // min is the smallest code point that needs this many bytes. The bytes C0 AF would decode to
  // 0x2F, below 0x80, and are therefore rejected as overlong.
  char32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return {kRuneError, 1};
  // A sequence cut short consumes one byte, so callers still move forward.
  if (s.size() < len) return {kRuneError, 1};
  for (std::size_t i = 1; i < len; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kRuneError, 1};
  return {cp, len};
}

// A piece of a pattern: whether stars came before it, the text up to the next star, and the rest
// from that star on. "a*b" splits into "a" without star, then "b" with one.
struct Chunk {
  bool star;
  std::string_view chunk, rest;
};

Chunk scanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      // Steps over the escaped character, so "\\*" does not end the chunk. A lone backslash at the
      // end stays in for matchChunk to reject.
      if (i + 1 < pattern.size()) ++i;
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// (rune, rest) of one possibly escaped class character.
bool getEsc(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return false;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return false;
  }
  auto [cp, n] = decodeRune(chunk);
  r = cp;
  bool ok = !(cp == kRuneError && n == 1);
  chunk.remove_prefix(n);
  // A class still needs its closing bracket, so running out here is an error. On success the
  // caller may therefore read chunk[0] unchecked.
  if (chunk.empty()) ok = false;
  return ok;
}

// Matches chunk against the start of s; on success rest holds what is left.
Result<bool> matchChunk(std::string_view chunk, std::string_view s, std::string_view& rest) {
  // After a mismatch the loop goes on through the chunk without touching s, because a malformed
  // pattern must be reported even if the name already differs: "[a" against an empty name is an
  // error, not false.
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          auto [cp, n] = decodeRune(s);
          r = cp;
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          // A closing bracket counts only after at least one range; in "[]" getEsc rejects it and
          // the pattern is bad.
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0, hi = 0;
          if (!getEsc(chunk, lo)) return ErrBadPattern();
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (!getEsc(chunk, hi)) return ErrBadPattern();
          }
          if (lo <= r && r <= hi) match = true;
          ++nrange;
        }
        // Covers both kinds: a plain class without a match fails, and so does "[^a]" when it meets
        // "a".
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          // Consumes a whole code point, so "?" matches "ä" although it is two bytes long.
          auto [cp, n] = decodeRune(s);
          (void)cp;
          s.remove_prefix(n);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return ErrBadPattern();
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
    }
  }
  if (failed) return false;
  rest = s;
  return true;
}

// The backslash counts too, since a pattern with escapes does not spell the file name literally
// and must go through Match.
bool hasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

// Expects a directory part that still ends in its slash: "/a/" gives "/a", and no directory part
// gives ".".
std::string cleanGlobPath(std::string_view path) {
  if (path.empty()) return ".";
  if (path == "/") return "/";
  return std::string(path.substr(0, path.size() - 1));
}

// Matches of pattern among the names of dir, appended to matches.
Error globDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& matches) {
  struct stat st {};
  // A directory that is missing or can't be opened gives no matches and no error. stat follows
  // links, so a link to a directory is searched.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error();
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return Error();
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  // readdir returns names in no particular order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    ASSIGN_OR_RETURN(auto m, Match(pattern, n));
    if (m) matches.push_back(Join(dir, n));
  }
  return Error();
}

Result<std::vector<std::string>> globWithLimit(std::string_view pattern, int depth) {
  // Matching against an empty name only checks the syntax, so a bad pattern fails even where no
  // file would have been compared with it.
  RETURN_IF_ERROR(Match(pattern, ""));
  if (depth == 10000) return ErrBadPattern();
  std::vector<std::string> matches;
  if (!hasMeta(pattern)) {
    struct stat st {};
    // lstat lets a dangling link count as a match.
    if (::lstat(std::string(pattern).c_str(), &st) != 0) return matches;
    matches.emplace_back(pattern);
    return matches;
  }
  auto i = pattern.rfind('/');
  std::string_view dirPart = i == std::string_view::npos ? std::string_view() : pattern.substr(0, i + 1);
  std::string_view file = i == std::string_view::npos ? pattern : pattern.substr(i + 1);
  std::string dir = cleanGlobPath(dirPart);
  if (!hasMeta(dir)) {
    RETURN_IF_ERROR(globDir(dir, file, matches));
    return matches;
  }
  // The recursion must work on a shorter pattern each time, or it would not end.
  if (dir == pattern) return ErrBadPattern();
  ASSIGN_OR_RETURN(auto dirs, globWithLimit(dir, depth + 1));
  for (const auto& d : dirs) {
    RETURN_IF_ERROR(globDir(d, file, matches));
  }
  return matches;
}

}  // namespace

// Matches the whole name, chunk by chunk. A star tries the shortest stretch first and the first
// fit is kept, except that the last chunk must also reach the end of the name. No star crosses a
// slash.
Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = scanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) return name.find('/') == std::string_view::npos;
    std::string_view t;
    auto ok = matchChunk(c.chunk, name, t);
    if (ok.ok() && ok.value() && (t.empty() || !pattern.empty())) {
      name = t;
      continue;
    }
    RETURN_IF_ERROR(ok);
    bool advanced = false;
    if (c.star) {
      for (std::size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        auto ok2 = matchChunk(c.chunk, name.substr(i + 1), t);
        if (ok2.ok() && ok2.value()) {
          // For "*.go" and "a.go.go" the chunk first fits at offset 1 but leaves ".go" over, so
          // the search goes on to the fit at offset 4.
          if (pattern.empty() && !t.empty()) continue;
          name = t;
          advanced = true;
          break;
        }
        RETURN_IF_ERROR(ok2);
      }
    }
    if (advanced) continue;
    // Before answering no, the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      Chunk r = scanChunk(pattern);
      pattern = r.rest;
      std::string_view ignored;
      RETURN_IF_ERROR(matchChunk(r.chunk, "", ignored));
    }
    return false;
  }
  // The pattern is used up; name text left over means no match.
  return name.empty();
}

Result<std::vector<std::string>> Glob(std::string_view pattern) { return globWithLimit(pattern, 0); }

// Keeps the order of the patterns and, within it, the order of Glob. A path found by several
// patterns appears once, at its first place, and a malformed pattern is logged and skipped without
// losing the others.
std::vector<std::string> ResolveGlobPaths(const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& pattern : patterns) {
    if (pattern.empty()) continue;
    auto matches = Glob(Clean(pattern));
    if (!matches.ok()) {
      logger::Warn("invalid glob pattern: ", pattern, " : ", matches.error());
      continue;
    }
    for (const auto& m : matches.value()) {
      std::string c = Clean(m);
      // The set takes its own copy, so c can be moved into the result afterwards.
      if (seen.insert(c).second) out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace kestrix::strutils
