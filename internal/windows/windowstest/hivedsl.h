/*
 * Builds the nested key and value descriptions that BuildHive turns into hive bytes, so a test can
 * write a whole key tree as one expression. The typed value helpers encode their argument and hand
 * it to V, which keeps the bytes as given.
 */
#pragma once
// Test-only shorthands for hive descriptions.
#include <string>
#include <vector>

#include "internal/windows/windowstest/hivewriter.h"

namespace kestrix::windows::windowstest {

inline HiveKey K(std::string name, std::vector<HiveValue> values = {}, std::vector<HiveKey> subkeys = {},
                 ListKind list = ListKind::LH) {
  HiveKey k;
  k.name = std::move(name);
  k.values = std::move(values);
  k.subkeys = std::move(subkeys);
  k.list = list;
  return k;
}

inline HiveValue V(std::string name, std::uint32_t type, std::string data) {
  HiveValue v;
  v.name = std::move(name);
  v.type = type;
  v.data = std::move(data);
  return v;
}
inline HiveValue SZ(std::string name, const std::string& text) { return V(std::move(name), 1, U16(text, true)); }
inline HiveValue ExpandSZ(std::string name, const std::string& text) { return V(std::move(name), 2, U16(text, true)); }
inline HiveValue Dword(std::string name, std::uint32_t x) { return V(std::move(name), 4, DWord(x)); }
inline HiveValue Qword(std::string name, std::uint64_t x) { return V(std::move(name), 11, QWord(x)); }
inline HiveValue MultiSZ(std::string name, const std::vector<std::string>& texts) {
  std::string d;
  for (const auto& t : texts) d += U16(t, true);
  // The extra zero unit ends the list: {"a", "b"} becomes a, 0, b, 0, 0, ten bytes in all, and an
  // empty list is just two zero bytes.
  d += std::string(2, '\0');
  return V(std::move(name), 7, d);
}

inline HiveSpec Spec(HiveKey root, std::uint32_t minor = 5, std::uint32_t flags = 0) {
  HiveSpec s;
  s.root = std::move(root);
  s.minorVersion = minor;
  s.flags = flags;
  return s;
}

}  // namespace kestrix::windows::windowstest
