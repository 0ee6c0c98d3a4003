#include "internal/fileutils/fileutils.h"

#include <cxxabi.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>
#include <unordered_set>

#include "internal/common/format.h"
#include "internal/fileutils/bytesearch.h"

namespace kestrix::fileutils {

namespace {

template <class File, class Sec>
class SectionOf final : public Section {
 public:
  SectionOf(std::shared_ptr<File> f, const Sec* s) : f_(std::move(f)), s_(s) {}
  std::unique_ptr<SectionReader> Open() override { return f_->Open(*s_); }

 private:
  std::shared_ptr<File> f_;  // keeps s_ alive
  const Sec* s_;
};

template <class File>
std::shared_ptr<Section> lookup(const std::shared_ptr<File>& f, std::string_view name) {
  if (!f) return nullptr;
  const auto* s = f->Section(name);
  if (s == nullptr) return nullptr;
  return std::make_shared<SectionOf<File, std::remove_cv_t<std::remove_pointer_t<decltype(s)>>>>(f, s);
}

std::string typeName(const std::type_info& t) {
  int status = 0;
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && d != nullptr) ? d : t.name();
  std::free(d);
  return out;
}

// Length of the character at p (UTF-8 unless the expression reads Latin-1).
std::size_t charWidth(const RE2& re, const char* p, std::size_t left) {
  if (left == 0) return 1;
  if (re.options().encoding() == RE2::Options::EncodingLatin1) return 1;
  auto b = static_cast<unsigned char>(p[0]);
  std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
  if (n > left) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// One search window; not zero-filled, every byte used is read first.
std::unique_ptr<char[]> chunkBuffer() { return std::unique_ptr<char[]>(new char[kChunkSize]); }

}  // namespace

std::shared_ptr<Section> ELFFile::Section(std::string_view name) const { return lookup(file, name); }
std::shared_ptr<Section> PEFile::Section(std::string_view name) const { return lookup(file, name); }
std::shared_ptr<Section> MachOFile::Section(std::string_view name) const { return lookup(file, name); }

Result<std::shared_ptr<ExeFile>> NewExeUtil(std::shared_ptr<SizedReaderAt> r) {
  if (r) {
    if (auto f = exe::ElfFile::Parse(r); f.ok()) return std::shared_ptr<ExeFile>(std::make_shared<ELFFile>(f.value()));
    if (auto f = exe::PeFile::Parse(r); f.ok()) return std::shared_ptr<ExeFile>(std::make_shared<PEFile>(f.value()));
    if (auto f = exe::MachOFile::Parse(r); f.ok()) {
      return std::shared_ptr<ExeFile>(std::make_shared<MachOFile>(f.value()));
    }
    if (auto f = exe::FatFile::Parse(r); f.ok()) {
      return std::shared_ptr<ExeFile>(std::make_shared<MachOFile>(f.value()->First));
    }
  }
  return Error::New("unsupported binary type");
}

Result<std::string> DefaultSectionName(const ExeFile& f) {
  if (dynamic_cast<const ELFFile*>(&f) != nullptr) return std::string(".rodata");
  if (dynamic_cast<const PEFile*>(&f) != nullptr) return std::string(".rdata");
  if (dynamic_cast<const MachOFile*>(&f) != nullptr) return std::string("__cstring");
  return Errorf("unsupported binary type: %s", typeName(typeid(f)));
}

Result<std::optional<std::string>> SearchDefaultConstantVariableSection(const ExeFile& f, const RE2& re) {
  ASSIGN_OR_RETURN(auto name, DefaultSectionName(f));
  return SearchSection(f, name, re);
}

Result<std::optional<std::string>> SearchSection(const ExeFile& f, std::string_view name, const RE2& re) {
  auto s = f.Section(name);
  if (!s) return Errorf("section %v not found", name);
  auto r = s->Open();
  return FindMatch(*r, re);
}

Result<std::vector<std::string>> FindAllSubmatchesInSection(const ExeFile& f, std::string_view name, const RE2& re,
                                                            const SubmatchBound& bound) {
  auto s = f.Section(name);
  if (!s) return Errorf("section %v not found", name);
  auto r = s->Open();
  return FindAllSubmatches(*r, re, bound);
}

Result<std::optional<std::string>> FindMatch(ReadSeeker& r, const RE2& re) {
  auto buf = chunkBuffer();
  for (;;) {
    ASSIGN_OR_RETURN(auto got, ReadUpTo(r, buf.get(), kChunkSize));
    const std::size_t n = got;
    re2::StringPiece text(buf.get(), n);
    re2::StringPiece m;
    const bool found = re.Match(text, 0, n, RE2::UNANCHORED, &m, 1);
    if (n < kChunkSize) {
      if (!found) return std::optional<std::string>();
      return std::optional<std::string>(std::string(m.data(), m.size()));
    }
    // A full window: a match that reaches its last byte might go on.
    if (found && static_cast<std::size_t>(m.data() - buf.get()) + m.size() < kChunkSize) {
      return std::optional<std::string>(std::string(m.data(), m.size()));
    }
    RETURN_IF_ERROR(r.Seek(-static_cast<std::int64_t>(kChunkOverlap), SEEK_CUR));
  }
}

Result<std::vector<std::string>> FindAllSubmatches(Reader& r, const RE2& re, const SubmatchBound& bound) {
  std::vector<std::string> out;
  std::size_t held = 0;
  std::unordered_set<std::string> seen;
  std::string carry;
  auto buf = chunkBuffer();
  const bool hasGroup = re.NumberOfCapturingGroups() >= 1;
  bool scanned = false;
  // A match that reached the end of the text read so far is held back: the
  // next chunk may make it longer.
  bool pending = false;
  for (;;) {
    ASSIGN_OR_RETURN(auto got, r.Read(buf.get(), kChunkSize));
    const std::size_t n = got;
    if (n == 0 && scanned && !pending) return out;
    carry.append(buf.get(), n);
    scanned = true;
    pending = false;

    // Successive non-overlapping matches; an empty match right after the
    // previous match does not count.
    re2::StringPiece text(carry);
    re2::StringPiece m[2];
    std::size_t pos = 0;
    std::size_t keepFrom = carry.size() > kChunkOverlap ? carry.size() - kChunkOverlap : 0;
    std::ptrdiff_t prevEnd = -1;
    while (pos <= carry.size()) {
      if (!re.Match(text, pos, carry.size(), RE2::UNANCHORED, m, hasGroup ? 2 : 1)) break;
      const auto start = static_cast<std::ptrdiff_t>(m[0].data() - carry.data());
      const auto end = start + static_cast<std::ptrdiff_t>(m[0].size());
      // Cut by the chunk's end (unless it already spans a whole chunk): keep
      // it for the next round, whole.
      if (n > 0 && end == static_cast<std::ptrdiff_t>(carry.size()) && m[0].size() > 0 &&
          m[0].size() < kChunkSize) {
        keepFrom = std::min(keepFrom, static_cast<std::size_t>(start));
        pending = true;
        break;
      }
      bool accept = true;
      if (end == static_cast<std::ptrdiff_t>(pos)) {
        if (start == prevEnd) accept = false;
        pos += charWidth(re, carry.data() + pos, carry.size() - pos);
      } else {
        pos = static_cast<std::size_t>(end);
      }
      prevEnd = end;
      if (accept && hasGroup) {
        std::string g = m[1].data() == nullptr ? std::string() : std::string(m[1].data(), m[1].size());
        if (seen.insert(g).second) {
          held += g.size();
          out.push_back(std::move(g));
          if (bound) RETURN_IF_ERROR(bound(out.size(), held));
        }
      }
    }
    if (n == 0) return out;
    carry.erase(0, keepFrom);
  }
}

Result<std::vector<bool>> ContainsMultipleBytes(ReadSeeker& r, const std::vector<std::string>& patterns) {
  return ContainsMultipleBytes(r, patterns, nullptr);
}

Result<std::vector<bool>> ContainsMultipleBytes(ReadSeeker& r, const std::vector<std::string>& patterns,
                                                const ChunkVisitor& visit) {
  bool nul = false;
  for (const auto& p : patterns) nul = nul || p.find('\0') != std::string::npos;
  RETURN_IF_ERROR(r.Seek(0, SEEK_SET));
  std::vector<bool> found(patterns.size(), false);
  std::size_t left = patterns.size();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) {
      found[i] = true;
      --left;
    }
  }
  bool more = static_cast<bool>(visit);  // the visitor wants what follows
  if (left == 0 && !more) return found;
  const MultiByteSearch search(patterns);
  // The last (longest - 1) bytes of a chunk stay in front of the next one,
  // so that a pattern across the seam is found; each chunk is read in
  // place behind them, at a page boundary (the kernel's copy into a
  // misaligned buffer took about 5% more time).
  const std::size_t keep = search.Longest() > 0 ? search.Longest() - 1 : 0;
  constexpr std::size_t kAlign = 4096;
  const std::size_t at = (keep + kAlign - 1) / kAlign * kAlign;
  std::unique_ptr<char[], void (*)(char*)> buf(
      static_cast<char*>(::operator new[](at + kChunkSize, std::align_val_t{kAlign})),
      [](char* p) { ::operator delete[](p, std::align_val_t{kAlign}); });
  char* const chunk = buf.get() + at;
  std::size_t held = 0;
  // A hole reads as zeros and so holds none of the patterns unless one has
  // a NUL: a sparse file is searched at the cost of its data only. The
  // file is asked where its data goes on after a chunk that ends in zeros
  // (every read inside a hole does), not before every read.
  HoleAware* holes = nul ? nullptr : dynamic_cast<HoleAware*>(&r);
  constexpr std::size_t kZeroTail = 64;
  std::int64_t pos = 0;
  bool askHoles = holes != nullptr;
  while (left > 0 || more) {
    if (askHoles) {
      ASSIGN_OR_RETURN(auto next, holes->NextData(pos));
      if (next < 0) return found;
      if (next > pos) {
        RETURN_IF_ERROR(r.Seek(next, SEEK_SET));
        pos = next;
        held = 0;
      }
    }
    ASSIGN_OR_RETURN(auto got, r.Read(chunk, kChunkSize));
    const std::size_t n = got;
    if (n == 0) return found;
    if (more) more = visit(std::string_view(chunk, n), pos);
    pos += static_cast<std::int64_t>(n);
    const char* const end = chunk + n;
    if (left > 0) left -= search.Scan(chunk - held, held + n, found);
    askHoles = holes != nullptr && n >= kZeroTail && std::all_of(end - kZeroTail, end, [](char c) { return c == '\0'; });
    // What stays: the last bytes of the text searched, just before the chunk.
    const std::size_t stay = std::min(keep, held + n);
    std::memmove(chunk - stay, end - stay, stay);
    held = stay;
  }
  return found;
}

}  // namespace kestrix::fileutils
