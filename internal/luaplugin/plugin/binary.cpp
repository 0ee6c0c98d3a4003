/*
 * Gives plug-in scripts regex and byte searches over files, and SHA-1 or SHA-256 digests of
 * strings and files. The file functions share one path: the script's path goes through
 * allowedPath, openChecked opens the file and takes its size, and a closeOnExit guard closes it on
 * return. Bad patterns, refused paths and read errors go back to the script through SoftFail,
 * while a search that overruns the call's budget raises instead. The entry points run their bodies
 * inside Guard.
 */
#include <openssl/evp.h>
#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/artifacts/pluginread.h"
#include "internal/common/format.h"
#include "internal/common/reader.h"
#include "internal/fileutils/fileutils.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/functions.h"
#include "internal/luaplugin/plugin/luahelp.h"

namespace kestrix::luaplugin::plugin {
namespace {

// What one capture of search_binary_all costs besides its bytes while it is
// held: the string, its entry among those seen, its slot in the list.
constexpr std::size_t kHeldCapture = 128;

// Patterns run over raw bytes, so each byte is one character.
std::unique_ptr<RE2> compileBinary(const std::string& pattern) {
  RE2::Options opts;
  // RE2 would otherwise log a bad pattern itself; callers report re->error() to the script
  // instead.
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  return std::make_unique<RE2>(pattern, opts);
}

// Holds its own share of the file, so it works beside the opened struct. The pointer is null when
// opening failed, and the result of Close is dropped because nothing was written.
struct closeOnExit {
  std::shared_ptr<artifacts::File> f;
  ~closeOnExit() {
    if (f) (void)f->Close();
  }
};

// Opens the checked path; on failure the soft-failure results are pushed.
struct opened {
  std::shared_ptr<artifacts::File> file;
  std::int64_t size = 0;
  std::string err;
};

// Failure is told through err alone: callers pass a non-empty err to SoftFail, and an empty one
// means file and size are both set.
opened openChecked(lua_State* L, Binding& b, const std::string& path) {
  opened o;
  auto f = openForPlugin(L, b, path);
  if (!f.ok()) {
    o.err = f.error().Message();
    return o;
  }
  // Stored before Stat, so a file whose Stat fails still reaches the caller, whose guard then
  // closes it. That is why callers build the guard before they look at err.
  o.file = std::shared_ptr<artifacts::File>(std::move(*f));
  auto st = o.file->Stat();
  if (!st.ok()) {
    o.err = st.error().Message();
    return o;
  }
  o.size = st->Size;
  return o;
}

// search_binary and search_binary_all: the executable's default data section.
template <class Search>
int sectionSearch(lua_State* L, Search&& search) {
  std::string path = CheckString(L, 1);
  Binding& b = BindingOf(L);
  auto p = allowedPath(b, path);
  if (!p) return SoftFail(L, kOutsideArtifact);
  std::string pattern = CheckString(L, 2);
  auto re = compileBinary(pattern);
  if (!re->ok()) return SoftFail(L, "invalid regex: " + re->error());
  opened o = openChecked(L, b, *p);
  closeOnExit guard{o.file};
  if (!o.err.empty()) return SoftFail(L, o.err);
  auto exe = fileutils::NewExeUtil(std::make_shared<ReaderAtOf<artifacts::File>>(o.file, o.size));
  if (!exe.ok()) return SoftFail(L, exe.error().Message());
  auto section = fileutils::DefaultSectionName(**exe);
  if (!section.ok()) return SoftFail(L, section.error().Message());
  return search(**exe, *section, *re);
}

const char* algorithmHint =
    "unsupported hash algorithm %q (use kestrix.hash_algorithms constants, e.g. kestrix.hash_algorithms.SHA256)";

// Names match exactly, including case and hyphen; any other spelling gives null, which callers
// must check before digesting.
const EVP_MD* pickAlgorithm(const std::string& name) {
  if (name == "SHA-1") return EVP_sha1();
  if (name == "SHA-256") return EVP_sha256();
  return nullptr;
}

// Writes two lowercase digits per byte, high half first: 0x3c gives digits 3 and 12, so "3c".
std::string hexOf(const unsigned char* d, unsigned int n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out.push_back(digits[d[i] >> 4]);
    out.push_back(digits[d[i] & 15]);
  }
  return out;
}

// The context may be null if allocation failed, so it is tested before use; freeing null does
// nothing.
struct mdCtx {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~mdCtx() { EVP_MD_CTX_free(ctx); }
};

int hashFile(lua_State* L, const std::string& path, const std::string& algorithm) {
  Binding& b = BindingOf(L);
  auto p = allowedPath(b, path);
  if (!p) return SoftFail(L, kOutsideArtifact);
  opened o = openChecked(L, b, *p);
  closeOnExit guard{o.file};
  if (!o.err.empty()) return SoftFail(L, o.err);
  std::int64_t cap = readCap(b);
  // A cap of zero or less turns the check off, and a file of exactly cap bytes passes.
  if (cap > 0 && o.size > cap) {
    return SoftFail(L, Sprintf("file %s is %d bytes, over the read cap of %d bytes (--max-read-file-size)", *p,
                               o.size, cap));
  }
  const EVP_MD* md = pickAlgorithm(algorithm);
  if (md == nullptr) return SoftFail(L, Sprintf(algorithmHint, algorithm));
  mdCtx c;
  if (c.ctx == nullptr || EVP_DigestInit_ex(c.ctx, md, nullptr) != 1) return SoftFail(L, "digest setup failed");
  // The file is digested one chunk at a time, so memory use does not grow with its size.
  std::vector<char> buf(fileutils::kChunkSize);
  for (;;) {
    auto n = o.file->Read(buf.data(), buf.size());
    if (!n.ok()) return SoftFail(L, n.error().Message());
    // A read of zero bytes is the end; an empty file stops here at once and gets the digest of
    // empty input.
    if (*n == 0) break;
    EVP_DigestUpdate(c.ctx, buf.data(), *n);
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Sets len to the digest's real size: 32 bytes for SHA-256, which hexOf turns into 64
  // characters.
  EVP_DigestFinal_ex(c.ctx, out, &len);
  PushString(L, hexOf(out, len));
  return 1;
}

// Shared by all interpreters in the process, so the warning is logged once however many plug-ins
// call the function.
std::once_flag sha256Deprecation;

}  // namespace

int luaSearchBinary(lua_State* L) {
  return Guard(L, [&] {
    return sectionSearch(L, [&](const fileutils::ExeFile& exe, const std::string&, const RE2& re) -> int {
      auto m = fileutils::SearchDefaultConstantVariableSection(exe, re);
      if (!m.ok()) return SoftFail(L, m.error().Message());
      // A search that ran but matched nothing gives a plain nil, unlike an error, which goes
      // through SoftFail.
      if (!m->has_value()) {
        lua_pushnil(L);
        return 1;
      }
      PushString(L, **m);
      return 1;
    });
  });
}

int luaSearchBinaryAll(lua_State* L) {
  return Guard(L, [&] {
    return sectionSearch(L, [&](const fileutils::ExeFile& exe, const std::string& section, const RE2& re) -> int {
      // The list is held outside the interpreter while it grows: it counts
      // against the call's memory and instructions as it does.
      auto bound = [L](std::size_t count, std::size_t bytes) -> Error {
        // For example, 10 captures with 500 bytes need 500 + 10 * 128 = 1780 bytes.
        std::size_t need = bytes + count * kHeldCapture;
        if (!MemoryLeft(L, need)) {
          // MemoryLeft only answers the question; this marks the call as exceeded, which the
          // CallExceeded test after the search relies on.
          NoteMemoryExceeded(L, need);
          return Errorf("not enough memory");
        }
        // Each call costs one step, but the clock is read only when count is a multiple of 4096 or
        // the instruction limit is passed.
        if (!SpendSteps(L, 1, count % 4096 == 0)) return Errorf("%s", ExceededText(L));
        return {};
      };
      auto found = fileutils::FindAllSubmatchesInSection(exe, section, re, bound);
      // Tested before found.ok(), because an overrun also makes the search fail and would
      // otherwise reach the script as an ordinary soft failure.
      if (CallExceeded(L)) Raise(ExceededText(L));
      if (!found.ok()) return SoftFail(L, found.error().Message());
      std::vector<std::string> list = std::move(*found);
      if (lua_gettop(L) >= 3) {
        std::int64_t n = CheckCount(L, 3);
        // The limit trims a finished list, so it does not make the search cheaper: 5 matches with
        // n = 2 leave the first 2, and n below 1 keeps them all.
        if (n >= 1 && static_cast<std::size_t>(n) < list.size()) list.resize(static_cast<std::size_t>(n));
      }
      if (list.empty()) {
        lua_pushnil(L);
        return 1;
      }
      PushStringList(L, list);
      return 1;
    });
  });
}

int luaSearchBinaryRaw(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    std::string pattern = CheckString(L, 2);
    auto re = compileBinary(pattern);
    if (!re->ok()) return SoftFail(L, "invalid regex: " + re->error());
    opened o = openChecked(L, b, *p);
    closeOnExit guard{o.file};
    if (!o.err.empty()) return SoftFail(L, o.err);
    // Searches the opened file directly, with no executable parsing or section lookup first.
    auto m = fileutils::FindMatch(*o.file, *re);
    if (!m.ok()) return SoftFail(L, m.error().Message());
    if (!m->has_value()) {
      lua_pushnil(L);
      return 1;
    }
    PushString(L, **m);
    return 1;
  });
}

int luaContainsBytes(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    CheckTable(L, 2);
    std::vector<std::string> patterns = TableStrings(L, 2);
    opened o = openChecked(L, b, *p);
    closeOnExit guard{o.file};
    if (!o.err.empty()) return SoftFail(L, o.err);
    auto found = fileutils::ContainsMultipleBytes(*o.file, patterns);
    if (!found.ok()) return SoftFail(L, found.error().Message());
    lua_createtable(L, static_cast<int>(found->size()), 0);
    int i = 1;
    for (bool f : *found) {
      lua_pushboolean(L, f);
      // The boolean just pushed is on top, so the table is at -2; the store pops the boolean.
      // Results keep the order of found, counted from 1.
      lua_rawseti(L, -2, i++);
    }
    return 1;
  });
}

int luaHash(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string data = CheckString(L, 1);
    std::string algorithm = CheckString(L, 2);
    const EVP_MD* md = pickAlgorithm(algorithm);
    if (md == nullptr) return SoftFail(L, Sprintf(algorithmHint, algorithm));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return SoftFail(L, "digest failed");
    PushString(L, hexOf(out, len));
    return 1;
  });
}

int luaHashFile(lua_State* L) {
  return Guard(L, [&] {
    std::string path = CheckString(L, 1);
    std::string algorithm = CheckString(L, 2);
    return hashFile(L, path, algorithm);
  });
}

int luaSHA256(lua_State* L) {
  return Guard(L, [&] {
    // Runs before the arguments are read, so even a call with a bad path uses up the one warning.
    std::call_once(sha256Deprecation, [] {
      logger::Warn(
          "kestrix.sha256 is deprecated and will be removed in a future release; use kestrix.hash_file(path, "
          "kestrix.hash_algorithms.SHA256) instead");
    });
    std::string path = CheckString(L, 1);
    return hashFile(L, path, "SHA-256");
  });
}

}  // namespace kestrix::luaplugin::plugin
