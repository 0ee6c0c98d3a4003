#pragma once
// Test-side writer of rpm header blobs: lays out entries with their
// alignment, optionally inside a region with a trailer and dribbles after it.
#include <cstdint>
#include <string>
#include <vector>

#include "internal/rpmdb/headerblob.h"

namespace kestrix::rpmdb::testblob {

struct Item {
  std::int32_t tag;
  std::uint32_t type;
  std::uint32_t count;
  std::string data;
  std::int32_t forceOffset = -1;  // a stored offset other than the computed one
};

inline void putBE(std::string& s, std::uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xff));
}

inline std::string str(const std::string& s) { return s + std::string(1, '\0'); }
inline std::string be32s(std::initializer_list<std::uint32_t> vs) {
  std::string s;
  for (auto v : vs) putBE(s, v);
  return s;
}

struct Blob {
  std::vector<Item> region;    // with a region entry (tag 63) when non-empty or withRegion
  std::vector<Item> dribbles;  // after the trailer
  std::vector<Item> legacy;    // a header without region
  bool withRegion = true;
  std::int32_t trailerOffset = 1;  // 1: the right value; anything else is stored as given
  std::int32_t dlDelta = 0;

  std::string build() const {
    static const int kAlign[] = {1, 1, 1, 2, 4, 8, 1, 1, 1, 1};
    std::string data;
    std::vector<std::pair<Item, std::int32_t>> index;
    auto add = [&](const Item& it) {
      int a = it.type < 10 ? kAlign[it.type] : 1;
      while (data.size() % a) data.push_back('\0');
      index.emplace_back(it, it.forceOffset >= 0 ? it.forceOffset : static_cast<std::int32_t>(data.size()));
      data += it.data;
    };
    std::int32_t trailerAt = 0;
    if (!legacy.empty()) {
      for (const auto& it : legacy) add(it);
    } else {
      for (const auto& it : region) add(it);
      trailerAt = static_cast<std::int32_t>(data.size());
      std::int32_t ril = static_cast<std::int32_t>(region.size() + 1);
      putBE(data, RPMTAG_HEADERIMMUTABLE);
      putBE(data, RPM_BIN_TYPE);
      putBE(data, static_cast<std::uint32_t>(trailerOffset == 1 ? -16 * ril : trailerOffset));
      putBE(data, 16);
      for (const auto& it : dribbles) add(it);
    }
    std::string out;
    std::uint32_t il = static_cast<std::uint32_t>(index.size() + (legacy.empty() ? 1 : 0));
    putBE(out, il);
    putBE(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(data.size()) + dlDelta));
    if (legacy.empty()) {
      putBE(out, RPMTAG_HEADERIMMUTABLE);
      putBE(out, RPM_BIN_TYPE);
      putBE(out, static_cast<std::uint32_t>(trailerAt));
      putBE(out, 16);
    }
    for (const auto& [it, off] : index) {
      putBE(out, static_cast<std::uint32_t>(it.tag));
      putBE(out, it.type);
      putBE(out, static_cast<std::uint32_t>(off));
      putBE(out, it.count);
    }
    return out + data;
  }
};

}  // namespace kestrix::rpmdb::testblob
