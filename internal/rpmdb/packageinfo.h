#pragma once
// The installed-package record decoded from a header's index entries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/common/result.h"
#include "internal/rpmdb/headerblob.h"

namespace kestrix::rpmdb {

using DigestAlgorithm = std::int32_t;

// Header tags read into the record.
enum : std::int32_t {
  RPMTAG_SIGPGP = 259,
  RPMTAG_SIGMD5 = 261,
  RPMTAG_RSAHEADER = 268,
  RPMTAG_NAME = 1000,
  RPMTAG_VERSION = 1001,
  RPMTAG_RELEASE = 1002,
  RPMTAG_EPOCH = 1003,
  RPMTAG_SUMMARY = 1004,
  RPMTAG_INSTALLTIME = 1008,
  RPMTAG_SIZE = 1009,
  RPMTAG_VENDOR = 1011,
  RPMTAG_LICENSE = 1014,
  RPMTAG_ARCH = 1022,
  RPMTAG_FILESIZES = 1028,
  RPMTAG_FILEMODES = 1030,
  RPMTAG_FILEDIGESTS = 1035,
  RPMTAG_FILEFLAGS = 1037,
  RPMTAG_FILEUSERNAME = 1039,
  RPMTAG_FILEGROUPNAME = 1040,
  RPMTAG_SOURCERPM = 1044,
  RPMTAG_PROVIDENAME = 1047,
  RPMTAG_REQUIRENAME = 1049,
  RPMTAG_DIRINDEXES = 1116,
  RPMTAG_BASENAMES = 1117,
  RPMTAG_DIRNAMES = 1118,
  RPMTAG_FILEDIGESTALGO = 5011,
  RPMTAG_MODULARITYLABEL = 5096,
};

struct PackageInfo {
  std::optional<int> Epoch;
  std::string Name;
  std::string Version;
  std::string Release;
  std::string Arch;
  std::string SourceRpm;
  int Size = 0;
  std::string License;
  std::string Vendor;
  std::string Modularitylabel;
  std::string Summary;
  std::string PGP;
  std::string SigMD5;
  std::string RSAHeader;
  rpmdb::DigestAlgorithm DigestAlgorithm = 0;
  int InstallTime = 0;
  std::vector<std::string> BaseNames;
  std::vector<std::int32_t> DirIndexes;
  std::vector<std::string> DirNames;
  std::vector<std::int32_t> FileSizes;
  std::vector<std::string> FileDigests;
  std::vector<std::uint16_t> FileModes;
  std::vector<std::int32_t> FileFlags;
  std::vector<std::string> UserNames;
  std::vector<std::string> GroupNames;
  std::vector<std::string> Provides;
  std::vector<std::string> Requires;

  // Full, cleaned paths of the owned files, in BaseNames order; an
  // inconsistent file list gives "invalid rpm <name>".
  Result<std::vector<std::string>> InstalledFileNames() const;
  // The epoch, or 0 when the header has none.
  int EpochNum() const { return Epoch.value_or(0); }
};

Result<PackageInfo> getNEVRA(const std::vector<indexEntry>& entries);

}  // namespace kestrix::rpmdb
