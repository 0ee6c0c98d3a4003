// libFuzzer target: any bytes as a shared configuration or credentials
// file, and every value of every section read in each of its forms.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "zel-sdk-v2/internal/ini/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ini = zel::internal::ini;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto sections = ini::ParseText(text, "/home/u/.config");
  for (const auto& name : sections.List()) {
    auto [section, ok] = sections.GetSection(name);
    if (!ok) __builtin_trap();
    for (const auto& key : section.List()) {
      (void)section.String(key);
      (void)section.Int(key);
      (void)section.Bool(key);
      (void)section.Map(key);
    }
  }
  std::istringstream in(text);
  (void)ini::Parse(in, "/home/u/.config", 1 << 16);
  return 0;
}
