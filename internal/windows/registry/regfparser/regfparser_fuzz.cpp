// libFuzzer target: any bytes as a hive file; the reader must never crash,
// hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/logger/logger.h"
#include "internal/windows/registry/regfparser/layeredregfparser.h"
#include "internal/windows/windowstest/memfs.h"

namespace {

using namespace kestrix::windows;

struct quiet : kestrix::logiface::Logger {
  void Debug(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Error(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Info(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Warn(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
};
using namespace kestrix::windows::registry::regfparser;

// Opens path, reads values from it and recurses into its subkeys. budget is shared by reference
// across the whole recursion, so at most 200 keys are tried per input however wide the tree is, at
// depths 0 to 6.
void Walk(const LayeredRegistryFilesParser& p, const std::string& path, int depth, int& budget) {
  if (depth > 6 || --budget < 0) return;
  auto k = p.OpenKey(path);
  if (!k.ok()) return;
  for (const char* v : {"", "a", "ProductName", "CurrentBuild", "UBR"}) {
    (void)k->GetStringValue(v);
    (void)k->GetStringsValue(v);
    (void)k->GetIntegerValue(v);
  }
  auto names = k->GetAllSubKeyNames();
  // Closing before the recursion keeps the parents' files from staying open while children are
  // walked.
  k->Close();
  if (!names.ok()) return;
  for (const auto& n : *names) {
    // A name holding a backslash would split into several components, and an empty one would open
    // the same key again.
    if (n.find('\\') == std::string::npos && !n.empty()) Walk(p, path + "\\" + n, depth + 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool silenced = [] {
    kestrix::logger::SetLogger(std::make_shared<quiet>());
    return true;
  }();
  (void)silenced;
  auto fs = std::make_shared<windowstest::MemFS>();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The checksum would reject nearly every input; fix it so the cells get exercised.
  if (bytes.size() >= 512) {
    std::uint32_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= LE32(bytes.data() + 4 * i);
    // Stored little endian, lowest byte first: an x of 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) bytes[508 + i] = static_cast<char>((x >> (8 * i)) & 0xFF);
  }
  fs->Add("/top", bytes);
  // Both layers hold the same bytes, so a key found in the top one is looked up in the base too
  // unless its flags hide it.
  fs->Add("/base", bytes);
  auto p = NewRegistryFileParser(fs, {"/top", "/base"});
  if (!p.ok()) return 0;
  int budget = 200;
  Walk(*p, "SOFTWARE", 0, budget);
  return 0;
}
