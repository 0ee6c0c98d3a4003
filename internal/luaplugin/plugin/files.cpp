/*
 * Gives scripts their access to the files of the scanned artifact: whole reads, stat, directory
 * listings, an open handle with read_line, read and close, and single zip entries. The functions
 * that take a path fetch the interpreter's Binding and put the path through allowedPath before
 * they touch the artifact. Failures a script may handle go back through SoftFail, while a
 * whole-file or zip read that runs out of memory or steps raises an error. An open handle is a C++
 * object inside Lua userdata, shut by the script, the end of the call or the collector, whichever
 * comes first.
 */
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/pluginread.h"
#include "internal/common/format.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/functions.h"
#include "internal/luaplugin/plugin/luahelp.h"

namespace kestrix::luaplugin::plugin {
namespace {

// Registry key of the metatable: ensureHandleType, luaOpenFile and checkHandle must all use this
// same name.
constexpr const char* kFileHandleType = "FileHandle";
constexpr std::size_t kLineStart = 4096;
constexpr std::size_t kLineMax = 65536;
// One read(n) never asks for more than this at once.
constexpr std::size_t kMaxReadChunk = 64u << 20;

// Behind a FileHandle userdata: the open file and a line reader over it.
// It counts against the plug-in's handles, and the call that opened it
// closes it when it ends.
struct luaFileHandle : CallResource {
  lua_State* L = nullptr;
  std::unique_ptr<artifacts::File> file;
  std::string path;
  bool closed = false;
  // The line reader's own buffer: unread bytes are [start, end).
  std::string buf;
  std::size_t start = 0, end = 0;
  bool eof = false;
  std::string stopped;  // the error that stopped the reader, if any

  void close() {
    if (closed) return;
    // The flag is set before anything else, so a later close, from the end of the call or the
    // collector, returns at once and the handle is released only once.
    closed = true;
    if (file) (void)file->Close();
    ReleaseHandle(L, this);
  }
  void EndOfCall() override { close(); }
  std::string closedText() const { return Sprintf("read %s: file already closed", path); }

  // Fills the buffer; false when nothing more can come.
  bool fill() {
    if (closed) {
      stopped = closedText();
      return false;
    }
    if (start > 0) {
      // With start 4000 and end 4096 the erase leaves 96 unread bytes at the front and end becomes
      // 96; the resize below then restores the buffer to 4096. After a long line this also gives
      // up the grown length.
      buf.erase(0, start);
      end -= start;
      start = 0;
    }
    if (buf.size() < kLineStart) buf.resize(kLineStart);
    if (end == buf.size()) {
      if (buf.size() >= kLineMax) {
        stopped = Sprintf("line too long: a line may hold at most %d bytes", kLineMax);
        return false;
      }
      buf.resize(std::min(buf.size() * 2, kLineMax));
    }
    auto n = file->Read(buf.data() + end, buf.size() - end);
    if (!n.ok()) {
      stopped = n.error().Message();
      return false;
    }
    if (*n == 0) {
      eof = true;
      return false;
    }
    end += *n;
    return true;
  }

  // 1: a line, 0: the end, -1: stopped.
  int readLine(std::string& line) {
    for (;;) {
      if (!stopped.empty()) return -1;
      auto nl = std::find(buf.begin() + static_cast<long>(start), buf.begin() + static_cast<long>(end), '\n');
      if (nl != buf.begin() + static_cast<long>(end)) {
        auto idx = static_cast<std::size_t>(nl - buf.begin());
        line.assign(buf, start, idx - start);
        start = idx + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return 1;
      }
      // A last line without a newline still counts: "a\nb" gives a, b, then the end, and "a\n"
      // gives a, then the end.
      if (eof) {
        if (start == end) return 0;
        line.assign(buf, start, end - start);
        start = end;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return 1;
      }
      // At the end of the file the loop turns once more for the remainder; a false without eof
      // means that stopped is set.
      if (!fill() && !eof) return -1;
    }
  }
};

int handleGC(lua_State* L) {
  auto* h = static_cast<luaFileHandle*>(lua_touserdata(L, 1));
  if (h != nullptr) {
    h->close();
    // The object was built by placement new in memory Lua owns, so Lua frees the bytes but not the
    // file and strings behind them; the destructor has to run here. close() comes first because it
    // gives up the handle that was registered under this address.
    h->~luaFileHandle();
  }
  return 0;
}

luaFileHandle& checkHandle(lua_State* L) {
  void* p = CheckUserdataOf(L, 1, kFileHandleType);
  if (p == nullptr) RaiseArg(1, "FileHandle expected");
  return *static_cast<luaFileHandle*>(p);
}

int handleReadLine(lua_State* L) {
  return Guard(L, [&]() -> int {
    luaFileHandle& h = checkHandle(L);
    std::string line;
    int r = h.readLine(line);
    if (r == 1) {
      // An empty line is returned as an empty string, which Lua treats as true, so a loop that
      // stops at nil does not end on it.
      PushString(L, line);
      return 1;
    }
    if (r == 0) {
      lua_pushnil(L);
      return 1;
    }
    return SoftFail(L, h.stopped);
  });
}

int handleRead(lua_State* L) {
  return Guard(L, [&]() -> int {
    luaFileHandle& h = checkHandle(L);
    std::int64_t n = CheckCount(L, 2);
    if (n < 0) RaiseArg(2, "count must not be negative");
    if (n == 0) {
      lua_pushnil(L);
      return 1;
    }
    if (h.closed) return SoftFail(L, h.closedText());
    // A request for 100 MiB is cut to 64 MiB, so a script that wants more has to call again until
    // it gets nil.
    std::string data(std::min<std::size_t>(static_cast<std::size_t>(n), kMaxReadChunk), '\0');
    // Reads the file directly: bytes that read_line has already drawn into its buffer are not
    // given out here.
    auto got = h.file->Read(data.data(), data.size());
    if (got.ok() && *got > 0) {
      data.resize(*got);
      PushString(L, data);
      return 1;
    }
    if (got.ok()) {
      lua_pushnil(L);
      return 1;
    }
    return SoftFail(L, got.error().Message());
  });
}

int handleClose(lua_State* L) {
  return Guard(L, [&] {
    checkHandle(L).close();
    return 0;
  });
}

void ensureHandleType(lua_State* L) {
  // True only the first time in an interpreter; either way the metatable is left on the stack,
  // hence the one pop at the end.
  if (luaL_newmetatable(L, kFileHandleType)) {
    lua_newtable(L);
    lua_pushcfunction(L, handleReadLine);
    lua_setfield(L, -2, "read_line");
    lua_pushcfunction(L, handleRead);
    lua_setfield(L, -2, "read");
    lua_pushcfunction(L, handleClose);
    lua_setfield(L, -2, "close");
    lua_setfield(L, -2, "__index");
    // Handles a plug-in forgets are closed when its call ends (or when collected).
    lua_pushcfunction(L, handleGC);
    lua_setfield(L, -2, "__gc");
    ProtectMetatable(L, -1);
  }
  lua_pop(L, 1);
}

// libarchive reads the zip through positioned reads of the target file.
struct zipSource {
  artifacts::File* file;
  std::int64_t size;
  std::int64_t pos = 0;
  // Lives in the struct because libarchive goes on reading through the pointer zipRead handed out
  // after that callback has returned.
  std::vector<char> buf = std::vector<char>(65536);
};

la_ssize_t zipRead(struct archive* a, void* ud, const void** out) {
  auto* z = static_cast<zipSource*>(ud);
  auto n = z->file->ReadAt(z->buf.data(), z->buf.size(), z->pos);
  if (!n.ok()) {
    archive_set_error(a, EIO, "%s", n.error().Message().c_str());
    return -1;
  }
  z->pos += static_cast<std::int64_t>(*n);
  *out = z->buf.data();
  return static_cast<la_ssize_t>(*n);
}

la_int64_t zipSeek(struct archive*, void* ud, la_int64_t offset, int whence) {
  auto* z = static_cast<zipSource*>(ud);
  // The zip reader looks for the directory at the end of the file, so seeks from the end must
  // work: size 1000 and offset -22 give 978.
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? z->pos : z->size;
  std::int64_t p = base + offset;
  if (p < 0) return ARCHIVE_FATAL;
  z->pos = p;
  return p;
}

la_int64_t zipSkip(struct archive*, void* ud, la_int64_t request) {
  auto* z = static_cast<zipSource*>(ud);
  // Never skips past the end: at 900 of 1000, a request for 500 moves 100. The inner max covers a
  // position that zipSeek has set beyond the end.
  std::int64_t n = std::min<std::int64_t>(request, std::max<std::int64_t>(0, z->size - z->pos));
  z->pos += n;
  return n;
}

struct archiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

struct fileCloser {
  artifacts::File* f;
  ~fileCloser() {
    if (f) (void)f->Close();
  }
};

}  // namespace

int luaReadFile(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    // Through the one seam first: what is no regular file is never read.
    std::int64_t size = 0;
    {
      auto f = openForPlugin(L, b, *p);
      if (!f.ok()) return SoftFail(L, f.error().Message());
      auto st = (*f)->Stat();
      (void)(*f)->Close();
      if (st.ok()) size = st->Size;
    }
    std::int64_t cap = memoryReadCap(b);
    if (cap > 0 && size > cap) {
      // Over the cap, the plug-in hears why instead of getting empty content.
      logger::Warnf("%s skipping read_file of %q: size %d bytes exceeds the plugin read cap (%d bytes); "
                    "--max-read-file-size sets it",
                    b.prefix, *p, size, cap);
      return SoftFail(L, Sprintf("file %s is %d bytes, over the read cap of %d bytes (--max-read-file-size)", *p,
                                 size, cap));
    }
    // The content is held here before the interpreter takes it.
    if (!MemoryLeft(L, static_cast<std::size_t>(size))) {
      NoteMemoryExceeded(L, static_cast<std::size_t>(size));
      Raise("not enough memory");
    }
    auto data = b.artifact->ReadFile(*p);
    if (!data.ok()) return SoftFail(L, data.error().Message());
    // The content is charged at one step per 64 bytes: 1 MiB costs 16384 steps.
    if (!SpendSteps(L, static_cast<std::int64_t>(data->size() / 64))) Raise(ExceededText(L));
    PushString(L, *data);
    return 1;
  });
}

int luaFileStat(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    // The entry itself is described, a link as a link.
    auto p = allowedPath(b, path, false);
    if (!p) return SoftFail(L, kOutsideArtifact);
    auto st = b.artifact->Stat(*p);
    if (!st.ok()) return SoftFail(L, st.error().Message());
    lua_createtable(L, 0, 3);
    lua_pushboolean(L, st->IsRegular());
    lua_setfield(L, -2, "is_regular");
    lua_pushboolean(L, st->IsDir());
    lua_setfield(L, -2, "is_dir");
    lua_pushnumber(L, static_cast<lua_Number>(st->Size));
    lua_setfield(L, -2, "size");
    return 1;
  });
}

int luaReadDir(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    auto entries = b.artifact->ReadDir(*p);
    if (!entries.ok()) return SoftFail(L, entries.error().Message());
    // An empty directory gives an empty table, not nil.
    lua_createtable(L, static_cast<int>(entries->size()), 0);
    int i = 1;
    for (const auto& e : *entries) {
      lua_createtable(L, 0, 2);
      PushString(L, e.Name);
      lua_setfield(L, -2, "name");
      lua_pushboolean(L, e.IsDir());
      lua_setfield(L, -2, "is_dir");
      lua_rawseti(L, -2, i++);
    }
    return 1;
  });
}

int luaOpenFile(lua_State* L) {
  return Guard(L, [&]() -> int {
    // Must come before the metatable is fetched below, or the first handle would get none.
    ensureHandleType(L);
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    // Asked before the file is opened, so a refusal leaves nothing to close.
    if (!HandleAvailable(L)) {
      return SoftFail(L, Sprintf("open %s: the plugin holds its limit of %d open file handles; close one first", *p,
                                 HandleLimit(L)));
    }
    auto f = openForPlugin(L, b, *p);
    if (!f.ok()) return SoftFail(L, f.error().Message());
    void* mem = lua_newuserdata(L, sizeof(luaFileHandle));
    // Built before the metatable is attached, so __gc can never meet memory without an object in
    // it.
    auto* h = new (mem) luaFileHandle();
    h->L = L;
    h->file = std::move(*f);
    h->path = *p;
    (void)AcquireHandle(L, h);
    luaL_getmetatable(L, kFileHandleType);
    lua_setmetatable(L, -2);
    return 1;
  });
}

int luaReadZipEntry(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    std::string entryName = CheckString(L, 2);
    auto opened = openForPlugin(L, b, *p);
    if (!opened.ok()) return SoftFail(L, opened.error().Message());
    std::unique_ptr<artifacts::File> file = std::move(*opened);
    // Declared after file, so it is destroyed first and closes a file object that still exists.
    fileCloser closer{file.get()};
    auto st = file->Stat();
    if (!st.ok()) return SoftFail(L, st.error().Message());

    zipSource src{file.get(), st->Size};
    // Declared after src and file, so the archive is freed while what its callbacks use is still
    // there.
    std::unique_ptr<struct archive, archiveCloser> a(archive_read_new());
    archive_read_support_format_zip_seekable(a.get());
    archive_read_set_callback_data(a.get(), &src);
    archive_read_set_read_callback(a.get(), zipRead);
    archive_read_set_seek_callback(a.get(), zipSeek);
    archive_read_set_skip_callback(a.get(), zipSkip);
    if (archive_read_open1(a.get()) != ARCHIVE_OK) {
      const char* why = archive_error_string(a.get());
      return SoftFail(L, Sprintf("failed to open zip: %s", why ? why : "not a zip archive"));
    }
    // An entry is read into memory, so it may not grow past the read cap.
    std::int64_t cap = memoryReadCap(b);
    // Unlike read_file, which takes zero or less as no cap, this falls back to the default,
    // because an entry's size may not be known before it is read.
    if (cap <= 0) cap = config::kDefaultMaxReadFileBytes;
    struct archive_entry* entry = nullptr;
    for (;;) {
      int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        const char* why = archive_error_string(a.get());
        return SoftFail(L, why ? why : "damaged zip archive");
      }
      const char* name = archive_entry_pathname(entry);
      // libarchive can return null when the name does not convert to the current locale; the UTF-8
      // form is then tried.
      if (name == nullptr) name = archive_entry_pathname_utf8(entry);
      // The name must match exactly, and the first entry that bears it is the one returned.
      if (name == nullptr || entryName != name) continue;
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > cap) {
        logger::Warnf("%s skipping read_zip_entry of %q in %q: size %d bytes exceeds the plugin read cap (%d bytes); "
                      "--max-read-file-size sets it",
                      b.prefix, entryName, *p, archive_entry_size(entry), cap);
        return SoftFail(L, Sprintf("entry %q is %d bytes, over the read cap of %d bytes (--max-read-file-size)",
                                   entryName, archive_entry_size(entry), cap));
      }
      std::string data;
      char chunk[65536];
      for (;;) {
        la_ssize_t n = archive_read_data(a.get(), chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
          const char* why = archive_error_string(a.get());
          return SoftFail(L, why ? why : "failed to read zip entry");
        }
        // What is read is held here before the interpreter takes it.
        if (!MemoryLeft(L, data.size() + static_cast<std::size_t>(n))) {
          NoteMemoryExceeded(L, data.size() + static_cast<std::size_t>(n));
          Raise("not enough memory");
        }
        // A full chunk of 65536 bytes costs 1025 steps; the added 1 makes even a tiny chunk count.
        if (!SpendSteps(L, n / 64 + 1)) Raise(ExceededText(L));
        // Tested before the append, so data never exceeds cap: with a cap of 100000, 65536 held
        // and 65536 more make 131072, and the read stops.
        if (static_cast<std::int64_t>(data.size()) + n > cap) {
          // A size the header understates is found out here, at the cap.
          logger::Warnf("%s stopped read_zip_entry of %q in %q at the plugin read cap (%d bytes); "
                        "--max-read-file-size sets it",
                        b.prefix, entryName, *p, cap);
          return SoftFail(L, Sprintf("entry %q grows past the read cap of %d bytes (--max-read-file-size)",
                                     entryName, cap));
        }
        data.append(chunk, static_cast<std::size_t>(n));
      }
      PushString(L, data);
      return 1;
    }
    return SoftFail(L, Sprintf("entry %q not found in %s", entryName, *p));
  });
}

}  // namespace kestrix::luaplugin::plugin
