// Writes a small seed corpus for the fuzz targets: make_seeds DIR creates
// DIR/elf, DIR/pe, DIR/macho and DIR/exeutil with valid little files.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "internal/fileutils/testutil_exe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_seeds DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace kestrix::fileutils::testutil;
  using namespace std::string_literals;
  const fs::path dir = argv[1];
  // Stores each seed twice, once for its own format and once for the target that detects the
  // format. The kind in front keeps equal names of two formats apart in the shared directory.
  auto write = [&](const std::string& kind, const std::string& name, const std::string& bytes) {
    fs::create_directories(dir / kind);
    std::ofstream(dir / kind / name, std::ios::binary) << bytes;
    fs::create_directories(dir / "exeutil");
    std::ofstream(dir / "exeutil" / (kind + "-" + name), std::ios::binary) << bytes;
  };
  // The s suffix keeps the NUL inside the contents: six characters, where a plain literal would
  // stop after "v1.2".
  write("elf", "64le", MakeElf(true, false, {{".text", "code"}, {".rodata", "v1.2\0x"s}}));
  write("elf", "32be", MakeElf(false, true, {{".rodata", "v3.4"}}));
  write("pe", "plus", MakePE(true, {{".text", "c"}, {".rdata", "v5.6"}, {".rsrc", "r"}}, 0x3000, 1));
  write("pe", "pe32", MakePE(false, {{".rdata", "v7.8"}}));
  write("macho", "thin64", MakeMachO(true, 7, {{"__cstring", "v9.0"}, {"__data", "d", "__DATA"}}));
  write("macho", "thin32", MakeMachO(false, 7, {{"__cstring", "v1.1"}}));
  // Two images with different contents, each built with the same CPU number as its entry in the
  // outer table.
  write("macho", "fat", MakeFat({{7, MakeMachO(true, 7, {{"__cstring", "a"}})}, {12, MakeMachO(true, 12, {{"__cstring", "b"}})}}));
  return 0;
}
