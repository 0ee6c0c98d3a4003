#pragma once
// One-line summaries of the OpenPGP signature packets an rpm header carries:
// algorithms, creation time and signing key id. Nothing is verified.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/common/result.h"
#include "internal/rpmdb/headerblob.h"

namespace kestrix::rpmdb {

// Reads forward through a value; a read past its end fails.
class byteReader {
 public:
  explicit byteReader(std::string_view data) : data_(data) {}
  Error skip(std::size_t n);
  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16();
  Result<std::uint32_t> u32();
  Result<std::string_view> bytes(std::size_t n);

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

using keyID = std::array<std::uint8_t, 8>;

// "RSA/SHA256, Tue Mar  5 14:03:22 2019, Key ID 0123456789abcdef"
std::string pgpSummary(std::uint8_t pubKeyAlgo, std::uint8_t hashAlgo, std::int64_t created, const keyID& id);

// Empty summary and no error for an empty value or one that is not a packet.
Result<std::string> parsePGP(const indexEntry& e);
Error readNewFormatLength(byteReader& r);
Result<std::string> parseV3SigBody(byteReader& r);
Result<std::string> parseV4SigBody(byteReader& r);
Result<std::string> decodePGPSig(std::uint8_t version, byteReader& r);

struct v4Subpackets {
  bool issuerFound = false;
  std::uint32_t creationTime = 0;
  keyID keyId{};
};
v4Subpackets extractV4Subpackets(std::string_view area);

}  // namespace kestrix::rpmdb
