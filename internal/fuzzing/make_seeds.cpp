// Writes the seeds of the executable-reader fuzz targets that need built
// bytes: make_seeds DIR writes DIR/gobuildinfo (an ELF with inline build
// information, the module text alone) and DIR/rustdeps (an ELF with a
// dependency list, the compressed list alone).
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "internal/fileutils/testutil_exe.h"

namespace {

// Base-128 length, low seven bits first, with the top bit set while more bytes follow. 300 becomes
// AC 02: 0x2C with the top bit set, then 300 >> 7 = 2.
std::string varint(std::size_t v) {
  std::string s;
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
  return s;
}

std::string compress(const std::string& text) {
  // zlib takes n as the room available and sets it to the bytes written, so the buffer starts at
  // the worst case and is cut down afterwards.
  uLongf n = compressBound(text.size());
  std::string out(n, '\0');
  if (::compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size()) !=
      Z_OK) {
    return {};
  }
  out.resize(n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  using kestrix::fileutils::testutil::MakeElf;
  const fs::path dir = argv[1];
  auto write = [&](const std::string& kind, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir / kind);
    std::ofstream(dir / kind / name, std::ios::binary) << bytes;
  };
  const std::string mod =
      "path\texample.com/app\nmod\texample.com/app\t(devel)\t\ndep\texample.com/a\tv1.2.3\th1:x=\n"
      "=>\t../a\t(devel)\t\nbuild\t-compiler=gc\nbuild\t\"key with space\"=\"a\\tb\"\n";
  // The reader strips 16 bytes from both ends and wants a newline just before the closing 16,
  // which mod supplies as its last character.
  const std::string framed = std::string(16, 'S') + mod + std::string(16, 'E');
  std::string blob("\xff Go buildinf:", 14);
  // Byte 14 is the pointer size and byte 15 the flags. The inline form does not use the pointer
  // size.
  blob.push_back(8);
  blob.push_back(2);  // inline strings
  // The inline strings start at offset 32, so the header is padded to that length before the
  // version and the framed text are appended.
  blob.resize(32, '\0');
  const std::string version = "go1.22.3";
  blob += varint(version.size()) + version + varint(framed.size()) + framed;
  write("gobuildinfo", "inline-elf", MakeElf(true, false, {{".text", "code"}, {".go.buildinfo", blob}}));
  write("gobuildinfo", "modinfo", mod);
  const std::string list =
      R"({"packages":[{"name":"app","version":"0.1.0","source":"local","dependencies":[1]},)"
      R"({"name":"serde","version":"1.0.188","source":"crates.io","kind":"build"}]})";
  write("rustdeps", "dep-elf", MakeElf(true, false, {{".text", "code"}, {".dep-v0", compress(list)}}));
  write("rustdeps", "list", compress(list));
  return 0;
}
