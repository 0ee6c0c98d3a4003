// Writes the seeds of the persrc fuzz target: fuzz_seeds DIR writes small PE
// files with version resources, and a version block alone.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "internal/windows/windowstest/pewriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds DIR\n";
    return 2;
  }
  namespace fs = std::filesystem;
  using namespace kestrix::windows::windowstest;
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // Binary mode keeps the bytes unchanged where line ends would be translated.
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  VersionSpec spec;
  spec.file = {1, 2, 3, 4};
  spec.product = {5, 6, 7, 8};
  spec.tables = {{"040904b0", {{"ProductName", "Demo"}, {"FileVersion", "1.2.3.4"}}}};
  write("pe-with-version", BuildPEWithVersion(spec));
  write("version-block", BuildVersionInfo(spec));
  VersionSpec bare;
  // Turns off both parts, so that one seed is a version resource lacking them.
  bare.fixedInfo = false;
  bare.varFileInfo = false;
  write("pe-bare-version", BuildPEWithVersion(bare));
  PESpec named;
  named.pe32plus = false;
  // The version resource, type 16, sits under a text name here instead of a number, beside an
  // unrelated resource of type 3 that a lookup has to pass over.
  named.resources = {{{RID(16), RName("VERSION"), RID(1033)}, BuildVersionInfo(spec)}, {{RID(3), RID(1), RID(0)}, "icon"}};
  write("pe32-named", BuildPE(named).bytes);
  return 0;
}
