/*
 * Turns the index entries of one header into a PackageInfo and builds file paths from it. getNEVRA
 * switches on each entry's tag, checks the value type where the tag demands one and decodes the
 * big-endian or zero-terminated bytes with the small helpers above it. The values are copied, so
 * the record does not depend on the blob the entries point into. InstalledFileNames later joins
 * three lists that were decoded independently, which is why their consistency is checked there and
 * not during decoding.
 */
#include "internal/rpmdb/packageinfo.h"

#include <cstring>

#include "internal/common/format.h"
#include "internal/rpmdb/bytes.h"
#include "internal/rpmdb/pgp.h"
#include "internal/strutils/filepath.h"

namespace kestrix::rpmdb {

namespace {

// Removes the terminator and any alignment gap kept behind it, so "5.1.8" followed by two zero
// bytes gives "5.1.8". Zero bytes inside the text stay.
std::string text(std::string_view d) {
  while (!d.empty() && d.back() == '\0') d.remove_suffix(1);
  return std::string(d);
}

// "(none)" is rpm's way of printing a missing value. It is compared after trimming, since the
// stored text still carries its terminator.
std::string textOrNone(std::string_view d) {
  std::string t = text(d);
  return t == "(none)" ? std::string() : t;
}

// Splits at zero bytes after trimming those at the end, so "ls", zero, "cat", zero gives two texts
// and not a third empty one. Empty texts in the middle keep their place, but trailing ones go with
// the padding, and the list can then be shorter than the entry's Count.
std::vector<std::string> textList(std::string_view d) {
  while (!d.empty() && d.back() == '\0') d.remove_suffix(1);
  std::vector<std::string> out;
  if (d.empty()) return out;
  for (;;) {
    auto z = d.find('\0');
    out.emplace_back(d.substr(0, z));
    if (z == std::string_view::npos) break;
    d.remove_prefix(z + 1);
  }
  return out;
}

// Reads only the first value of an entry. Fewer than 4 bytes give 0 instead of a read past the
// view.
std::int32_t firstNumber(std::string_view d) {
  return d.size() >= 4 ? static_cast<std::int32_t>(be32(bytesOf(d))) : 0;
}

std::vector<std::int32_t> numberList(std::string_view d) {
  std::vector<std::int32_t> out;
  out.reserve(d.size() / 4);
  // The bound i + 4 <= size leaves out an incomplete last number: 10 bytes give two values and the
  // last 2 bytes are ignored. Values from 0x80000000 up come out negative.
  for (std::size_t i = 0; i + 4 <= d.size(); i += 4) out.push_back(static_cast<std::int32_t>(be32(bytesOf(d) + i)));
  return out;
}

std::vector<std::uint16_t> number16List(std::string_view d) {
  std::vector<std::uint16_t> out;
  out.reserve(d.size() / 2);
  for (std::size_t i = 0; i + 2 <= d.size(); i += 2) out.push_back(be16(bytesOf(d) + i));
  return out;
}

std::string hexOf(std::string_view d) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(d.size() * 2);
  // Taking each byte as unsigned char keeps the index within 0 to 15; a signed 0xaf would shift to
  // a negative index. Here it gives "af".
  for (unsigned char c : d) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace

// One wrong type or unreadable signature fails the whole package, so a caller gets either a
// complete pass over the entries or an error. Absent tags leave their defaults, and a repeated tag
// overwrites the earlier value.
Result<PackageInfo> getNEVRA(const std::vector<indexEntry>& entries) {
  PackageInfo p;
  for (const auto& e : entries) {
    const std::uint32_t t = e.Info.Type;
    // Gives an empty Error, which tests as false, when the type matches. This lets a case assign
    // and test it in one condition before touching the data.
    auto need = [&](std::uint32_t want, const char* msg) -> Error {
      return t == want ? Error() : Error::New(msg);
    };
    Error bad;
    switch (e.Info.Tag) {
      // The braces are needed because s is declared inside the case, and a jump to a later label
      // may not cross its initialization.
      case RPMTAG_SIGPGP: {
        if ((bad = need(RPM_BIN_TYPE, "invalid pgp signature"))) return bad;
        ASSIGN_OR_RETURN(auto s, parsePGP(e), _ << "failed to parse pgp signature");
        p.PGP = s;
        break;
      }
      case RPMTAG_SIGMD5:
        p.SigMD5 = hexOf(e.Data);
        break;
      case RPMTAG_RSAHEADER: {
        if ((bad = need(RPM_BIN_TYPE, "invalid rsa signature"))) return bad;
        ASSIGN_OR_RETURN(auto s, parsePGP(e), _ << "failed to parse rsa signature");
        p.RSAHeader = s;
        break;
      }
      case RPMTAG_NAME:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag name"))) return bad;
        p.Name = text(e.Data);
        break;
      case RPMTAG_VERSION:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag version"))) return bad;
        p.Version = text(e.Data);
        break;
      case RPMTAG_RELEASE:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag release"))) return bad;
        p.Release = text(e.Data);
        break;
      case RPMTAG_EPOCH:
        if ((bad = need(RPM_INT32_TYPE, "invalid tag epoch"))) return bad;
        // Assigning makes the optional hold a value even when the number is 0, so a stored epoch
        // of 0 stays distinct from a header without one.
        p.Epoch = firstNumber(e.Data);
        break;
      case RPMTAG_SUMMARY: {
        if (t != RPM_I18NSTRING_TYPE && t != RPM_STRING_TYPE) return Error::New("invalid tag summary");
        // An I18N string can hold one text per locale, one after the other. Only the first is
        // kept; without a zero byte find gives npos and substr takes everything.
        auto z = e.Data.find('\0');
        p.Summary = std::string(e.Data.substr(0, z));
        break;
      }
      case RPMTAG_INSTALLTIME:
        if ((bad = need(RPM_INT32_TYPE, "invalid tag installtime"))) return bad;
        p.InstallTime = firstNumber(e.Data);
        break;
      case RPMTAG_SIZE:
        if ((bad = need(RPM_INT32_TYPE, "invalid tag size"))) return bad;
        p.Size = firstNumber(e.Data);
        break;
      case RPMTAG_VENDOR:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag vendor"))) return bad;
        p.Vendor = textOrNone(e.Data);
        break;
      case RPMTAG_LICENSE:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag license"))) return bad;
        p.License = textOrNone(e.Data);
        break;
      case RPMTAG_ARCH:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag arch"))) return bad;
        p.Arch = text(e.Data);
        break;
      case RPMTAG_FILESIZES:
        if ((bad = need(RPM_INT32_TYPE, "invalid tag file-sizes"))) return bad;
        p.FileSizes = numberList(e.Data);
        break;
      case RPMTAG_FILEMODES:
        if ((bad = need(RPM_INT16_TYPE, "invalid tag file-modes"))) return bad;
        p.FileModes = number16List(e.Data);
        break;
      case RPMTAG_FILEDIGESTS:
        if ((bad = need(RPM_STRING_ARRAY_TYPE, "invalid tag file-digests"))) return bad;
        p.FileDigests = textList(e.Data);
        break;
      case RPMTAG_FILEFLAGS:
        if ((bad = need(RPM_INT32_TYPE, "invalid tag file-flags"))) return bad;
        p.FileFlags = numberList(e.Data);
        break;
      case RPMTAG_FILEUSERNAME:
        if ((bad = need(RPM_STRING_ARRAY_TYPE, "invalid tag usernames"))) return bad;
        p.UserNames = textList(e.Data);
        break;
      case RPMTAG_FILEGROUPNAME:
        if ((bad = need(RPM_STRING_ARRAY_TYPE, "invalid tag groupnames"))) return bad;
        p.GroupNames = textList(e.Data);
        break;
      case RPMTAG_SOURCERPM:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag sourcerpm"))) return bad;
        p.SourceRpm = textOrNone(e.Data);
        break;
      case RPMTAG_PROVIDENAME:
        if ((bad = need(RPM_STRING_ARRAY_TYPE, "invalid tag providename"))) return bad;
        p.Provides = textList(e.Data);
        break;
      case RPMTAG_REQUIRENAME:
        if ((bad = need(RPM_STRING_ARRAY_TYPE, "invalid tag requirename"))) return bad;
        p.Requires = textList(e.Data);
        break;
      case RPMTAG_DIRINDEXES:
        if ((bad = need(RPM_INT32_TYPE, "invalid tag dir indexes"))) return bad;
        p.DirIndexes = numberList(e.Data);
        break;
      case RPMTAG_BASENAMES:
        if ((bad = need(RPM_STRING_ARRAY_TYPE, "invalid tag base names"))) return bad;
        p.BaseNames = textList(e.Data);
        break;
      case RPMTAG_DIRNAMES:
        if ((bad = need(RPM_STRING_ARRAY_TYPE, "invalid tag dir names"))) return bad;
        p.DirNames = textList(e.Data);
        break;
      case RPMTAG_FILEDIGESTALGO:
        if ((bad = need(RPM_INT32_TYPE, "invalid tag digest algo"))) return bad;
        p.DigestAlgorithm = firstNumber(e.Data);
        break;
      case RPMTAG_MODULARITYLABEL:
        if ((bad = need(RPM_STRING_TYPE, "invalid tag modularitylabel"))) return bad;
        p.Modularitylabel = text(e.Data);
        break;
      // A header carries many more tags than the record needs. They are passed over without a type
      // check, so an unknown tag cannot fail the package.
      default:
        break;
    }
  }
  return p;
}

Result<std::vector<std::string>> PackageInfo::InstalledFileNames() const {
  std::vector<std::string> out;
  // A package without files is valid, so if any of the three lists is empty the result is an empty
  // list, not an error.
  if (DirNames.empty() || DirIndexes.empty() || BaseNames.empty()) return out;
  // Each base name needs its own directory index, as the loop reads both lists with the same i.
  // More directories than files cannot come from a consistent list.
  if (DirIndexes.size() != BaseNames.size() || DirNames.size() > BaseNames.size()) {
    return Errorf("invalid rpm %s", Name);
  }
  out.reserve(BaseNames.size());
  for (std::size_t i = 0; i < BaseNames.size(); ++i) {
    std::int32_t d = DirIndexes[i];
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number. With two directories, 0 and 1 are valid and 2 is refused, which discards the paths
    // built so far.
    if (d < 0 || static_cast<std::size_t>(d) >= DirNames.size()) return Errorf("invalid rpm %s", Name);
    // The slash is added whether or not the directory already ends in one. "/usr/bin/" and "ls"
    // join to "/usr/bin//ls", and Clean reduces that to "/usr/bin/ls".
    out.push_back(strutils::Clean(DirNames[static_cast<std::size_t>(d)] + "/" + BaseNames[i]));
  }
  return out;
}

}  // namespace kestrix::rpmdb
