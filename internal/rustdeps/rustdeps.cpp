/*
 * Turns the dependency section of an executable into a list of crate names and versions.
 * ReadDependencyList finds the section and reads it whole; DecodeDependencyList inflates the bytes
 * and picks the crates out of the JSON, and can be called alone on bytes already at hand. Both the
 * stored and the inflated size are held to kMaxListSize. The first failure ends the work with an
 * error, so a caller gets no partial list.
 */
#include "internal/rustdeps/rustdeps.h"

#include <zlib.h>

#include <nlohmann/json.hpp>

#include "internal/common/format.h"
#include "internal/fileutils/fileutils.h"

namespace kestrix::rustdeps {

namespace {

// Once inflateInit succeeds, every way out must call inflateEnd to free zlib's state; a new return
// inside the loop needs it too.
Result<std::string> inflate(std::string_view in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return Error::New("zlib: cannot start decompression");
  std::string out;
  char buf[1 << 15];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = ::inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string msg = zs.msg ? zs.msg : "data is not zlib-compressed";
      inflateEnd(&zs);
      return Errorf("zlib: %s", msg);
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Checked after each piece of at most 32768 bytes, so a small input that expands hugely is
    // stopped soon after the limit.
    if (out.size() > kMaxListSize) {
      inflateEnd(&zs);
      return Errorf("dependency list larger than %d bytes", kMaxListSize);
    }
    // Input used up while buf still has room means the stream stopped short; a full buf may only
    // mean that more output is waiting.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
      inflateEnd(&zs);
      return Error::New("zlib: unexpected end of compressed data");
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

Result<std::vector<Crate>> DecodeDependencyList(std::string_view compressed) {
  ASSIGN_OR_RETURN(std::string text, inflate(compressed));
  // With exceptions turned off, bad JSON comes back as a discarded value.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error::New("dependency list is not a JSON object");
  auto packages = doc.find("packages");
  if (packages == doc.end() || !packages->is_array()) return Error::New("dependency list has no packages array");
  std::vector<Crate> out;
  for (const auto& p : *packages) {
    if (!p.is_object()) return Error::New("dependency list entry is not an object");
    auto name = p.find("name"), version = p.find("version");
    if (name == p.end() || !name->is_string() || version == p.end() || !version->is_string()) {
      return Error::New("dependency list entry without a name or version text");
    }
    out.push_back({name->get<std::string>(), version->get<std::string>()});
  }
  return out;
}

Result<std::vector<Crate>> ReadDependencyList(const std::shared_ptr<SizedReaderAt>& r) {
  ASSIGN_OR_RETURN(auto exe, fileutils::NewExeUtil(r));
  std::vector<std::string_view> names{".dep-v0"};
  if (dynamic_cast<const fileutils::ELFFile*>(exe.get())) names.push_back(".rust-deps-v0");
  if (dynamic_cast<const fileutils::MachOFile*>(exe.get())) names.push_back("rust-deps-v0");
  std::shared_ptr<fileutils::Section> section;
  // The first name found wins, so .dep-v0 goes before the format's own name.
  for (auto n : names) {
    if ((section = exe->Section(n))) break;
  }
  if (!section) return Error::New("no dependency list section");
  auto reader = section->Open();
  if (reader->Size() > static_cast<std::int64_t>(kMaxListSize)) return Error::New("dependency list section too large");
  std::string bytes(static_cast<std::size_t>(reader->Size()), '\0');
  // An error on a zero-length read is let pass, because the decoder refuses empty input itself.
  if (Error e = ReadFullAt(*reader, bytes.data(), bytes.size(), 0); e && !bytes.empty()) {
    return Errorf("reading the dependency list: %w", e);
  }
  return DecodeDependencyList(bytes);
}

}  // namespace kestrix::rustdeps
