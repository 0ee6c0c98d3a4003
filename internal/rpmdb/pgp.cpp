/*
 * Turns the raw bytes of an OpenPGP signature packet into a one-line text summary. parsePGP reads
 * the tag, steps over the length and picks a decoder by the version byte; the decoder goes on with
 * the same byteReader, so it relies on being called right after that byte. The decoders collect
 * algorithm ids, creation time and key id and leave the wording to pgpSummary. The packet's stated
 * length is skipped rather than used, so the end of the data is what bounds the reads.
 */
#include "internal/rpmdb/pgp.h"

#include <ctime>
#include <map>

#include "internal/common/format.h"
#include "internal/rpmdb/bytes.h"

namespace kestrix::rpmdb {

namespace {

const std::map<std::uint8_t, std::string>& pubKeyAlgoNames() {
  static const std::map<std::uint8_t, std::string> m = {{1, "RSA"}};
  return m;
}

const std::map<std::uint8_t, std::string>& hashAlgoNames() {
  static const std::map<std::uint8_t, std::string> m = {
      {2, "SHA1"}, {8, "SHA256"}, {9, "SHA384"}, {10, "SHA512"}, {11, "SHA224"}};
  return m;
}

// An unknown id gives an empty name, not an error, so a summary can begin with a bare "/".
std::string nameOf(const std::map<std::uint8_t, std::string>& m, std::uint8_t id) {
  auto it = m.find(id);
  return it == m.end() ? std::string() : it->second;
}

keyID toKeyID(std::string_view b) {
  keyID id{};
  for (std::size_t i = 0; i < id.size() && i < b.size(); ++i) id[i] = static_cast<std::uint8_t>(b[i]);
  return id;
}

}  // namespace

Error byteReader::skip(std::size_t n) {
  auto b = bytes(n);
  return b.ok() ? Error() : b.error();
}

Result<std::string_view> byteReader::bytes(std::size_t n) {
  std::size_t left = data_.size() - pos_;
  // Comparing n with what is left avoids the overflow that pos_ + n could have. A failed read also
  // moves to the end, so a later read of one or more bytes fails with EOF; unexpected EOF means
  // some bytes were there, but too few.
  if (n > left) {
    pos_ = data_.size();
    return left == 0 ? ErrEOF() : ErrUnexpectedEOF();
  }
  auto out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

Result<std::uint8_t> byteReader::u8() {
  ASSIGN_OR_RETURN(auto b, bytes(1));
  return static_cast<std::uint8_t>(b[0]);
}

Result<std::uint16_t> byteReader::u16() {
  ASSIGN_OR_RETURN(auto b, bytes(2));
  return be16(bytesOf(b));
}

Result<std::uint32_t> byteReader::u32() {
  ASSIGN_OR_RETURN(auto b, bytes(4));
  return be32(bytesOf(b));
}

std::string pgpSummary(std::uint8_t pubKeyAlgo, std::uint8_t hashAlgo, std::int64_t created, const keyID& id) {
  std::time_t t = static_cast<std::time_t>(created);
  std::tm tm{};
  // Broken down as UTC, so the text does not depend on the machine's time zone.
  gmtime_r(&t, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string when = Sprintf("%s %s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  std::string hex;
  static const char* kHex = "0123456789abcdef";
  for (auto b : id) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return nameOf(pubKeyAlgoNames(), pubKeyAlgo) + "/" + nameOf(hashAlgoNames(), hashAlgo) + ", " + when +
         ", Key ID " + hex;
}

Error readNewFormatLength(byteReader& r) {
  ASSIGN_OR_RETURN(auto first, r.u8());
  // A first byte of 192 to 223 has one more length byte and 255 has four; for other values the
  // first byte is the whole length field.
  if (first >= 192 && first <= 223) return r.skip(1);
  if (first == 255) return r.skip(4);
  return {};
}

Result<std::string> parseV3SigBody(byteReader& r) {
  // Steps over the length of the hashed material and the signature type.
  RETURN_IF_ERROR(r.skip(2));
  ASSIGN_OR_RETURN(auto created, r.u32());
  ASSIGN_OR_RETURN(auto id, r.bytes(8));
  ASSIGN_OR_RETURN(auto pk, r.u8());
  ASSIGN_OR_RETURN(auto hash, r.u8());
  return pgpSummary(pk, hash, created, toKeyID(id));
}

// Walks the subpackets and keeps the first usable creation time and issuer. A length that does not
// fit ends the walk without an error, and what was found before it stands.
v4Subpackets extractV4Subpackets(std::string_view area) {
  v4Subpackets out;
  bool createdFound = false;
  std::size_t pos = 0;
  const auto* p = bytesOf(area);
  while (pos < area.size()) {
    std::uint8_t b = p[pos++];
    std::size_t length;
    if (b < 192) {
      length = b;
    } else if (b == 255) {
      if (area.size() - pos < 4) break;
      length = be32(p + pos);
      pos += 4;
    } else {
      if (pos >= area.size()) break;
      // Two-byte form: 193 followed by 5 gives (1 << 8) + 5 + 192 = 453.
      length = (std::size_t(b - 192) << 8) + p[pos++] + 192;
    }
    // The length counts the type byte, so 0 is invalid. This check must come before the type and
    // body are read, as it keeps both inside the area.
    if (length < 1 || length > area.size() - pos) break;
    // The top bit only marks the subpacket as critical; masking it lets both forms match the cases
    // below.
    std::uint8_t type = p[pos] & 0x7f;
    std::string_view body = area.substr(pos + 1, length - 1);
    pos += length;
    switch (type) {
      case 2:
        if (body.size() >= 4 && !createdFound) {
          out.creationTime = be32(bytesOf(body));
          createdFound = true;
        }
        break;
      case 16:
        if (body.size() >= 8 && !out.issuerFound) {
          out.keyId = toKeyID(body.substr(0, 8));
          out.issuerFound = true;
        }
        break;
      case 33:
        // An issuer fingerprint: one version byte, then 20 bytes whose last 8 are the key id,
        // hence offset 1 + 12 = 13. It shares issuerFound with type 16, so whichever comes first
        // in the area wins.
        if (body.size() >= 21 && static_cast<std::uint8_t>(body[0]) == 4 && !out.issuerFound) {
          out.keyId = toKeyID(body.substr(13, 8));
          out.issuerFound = true;
        }
        break;
      default:
        break;
    }
  }
  return out;
}

Result<std::string> parseV4SigBody(byteReader& r) {
  RETURN_IF_ERROR(r.skip(1));
  ASSIGN_OR_RETURN(auto pk, r.u8());
  ASSIGN_OR_RETURN(auto hash, r.u8());
  // A cut-off area yields blank subpackets instead of an error. The two calls below must stay in
  // this order, because the hashed area comes first in the packet.
  auto readArea = [&r]() -> v4Subpackets {
    auto n = r.u16();
    if (!n.ok()) return {};
    auto area = r.bytes(*n);
    if (!area.ok()) return {};
    return extractV4Subpackets(*area);
  };
  v4Subpackets hashed = readArea();
  v4Subpackets unhashed = readArea();
  // Zero counts as no time. Hashed values are preferred because the signature covers them, which
  // it does not do for the unhashed area.
  std::uint32_t created = hashed.creationTime != 0 ? hashed.creationTime : unhashed.creationTime;
  keyID id{};
  if (hashed.issuerFound) {
    id = hashed.keyId;
  } else if (unhashed.issuerFound) {
    id = unhashed.keyId;
  }
  return pgpSummary(pk, hash, created, id);
}

Result<std::string> decodePGPSig(std::uint8_t version, byteReader& r) {
  if (version <= 21) {
    ASSIGN_OR_RETURN(auto b, r.bytes(17), _ << "invalid PGP signature on decode");
    const auto* p = bytesOf(b);
    auto date = static_cast<std::int32_t>(be32(p + 3));
    return pgpSummary(p[15], p[16], date, toKeyID(b.substr(7, 8)));
  }
  // The time at offset 31 is the last field read and ends at byte 35, hence the size. Offsets
  // count from the byte after the version.
  ASSIGN_OR_RETURN(auto b, r.bytes(35), _ << "invalid PGP v4 signature on decode");
  const auto* p = bytesOf(b);
  auto date = static_cast<std::int32_t>(be32(p + 31));
  return pgpSummary(p[2], p[3], date, toKeyID(b.substr(21, 8)));
}

Result<std::string> parsePGP(const indexEntry& e) {
  if (e.Data.empty()) return std::string();
  byteReader r(e.Data);
  ASSIGN_OR_RETURN(auto tag, r.u8());
  if ((tag & 0x80) == 0) return std::string();
  if (tag & 0x40) {
    RETURN_IF_ERROR(readNewFormatLength(r));
  } else {
    static const std::size_t kLengthBytes[4] = {1, 2, 4, 0};
    // The low two bits of an old-format tag give the size of the length field: 0x88 has 0 there,
    // so one byte is skipped. The value 3 means no length field.
    RETURN_IF_ERROR(r.skip(kLengthBytes[tag & 3]));
  }
  ASSIGN_OR_RETURN(auto version, r.u8());
  switch (version) {
    case 2:
    case 3:
      return parseV3SigBody(r);
    case 4:
      return parseV4SigBody(r);
    default:
      return decodePGPSig(version, r);
  }
}

}  // namespace kestrix::rpmdb
