#pragma once
// The 4096-byte base block at the start of a hive file.
#include <cstdint>
#include <string>

#include "internal/common/result.h"
#include "internal/windows/bytes.h"

namespace kestrix::windows::registry::regfparser {

inline constexpr std::size_t kBaseBlockSize = 4096;
inline constexpr const char* kRegfSignature = "regf";
// Base-block flag: the hive carries layered-key information.
inline constexpr std::uint32_t kFlagLayeredKeys = 0x2;

struct baseBlock {
  char Signature[4] = {};
  std::uint32_t PrimarySeqNum = 0;
  std::uint32_t SecondarySeqNum = 0;
  std::uint64_t LastModified = 0;
  std::uint32_t MajorVersion = 0;
  std::uint32_t MinorVersion = 0;
  std::uint32_t FileType = 0;
  std::uint32_t Format = 0;
  std::uint32_t RootCellOffset = 0;
  std::uint32_t HiveBinSize = 0;
  std::uint32_t ClusterFactor = 0;
  std::string FileName;             // 64 bytes
  std::string ResourceManagerID;    // 16 bytes
  std::string LogID;                // 16 bytes
  std::uint32_t Flags = 0;
  std::string TransactionManagerID; // 16 bytes
  std::uint32_t GUIDSignature = 0;
  std::uint64_t LastReorganizeTime = 0;
  std::uint32_t Checksum = 0;
  std::uint32_t BootType = 0;
  std::uint32_t BootRecover = 0;

  // Layer semantics of key nodes count only in such hives.
  bool HasLayeredKeys() const { return MinorVersion >= 6 && (Flags & kFlagLayeredKeys) != 0; }
  // Values above 16344 bytes are stored as big data from version 1.4 on.
  bool HasBigData() const { return MinorVersion >= 4; }
};

// XOR of the 127 little-endian words before the checksum field.
std::uint32_t ComputeBaseBlockChecksum(const char* block);

// Reads and validates the base block at offset 0.
Result<baseBlock> readBaseBlock(ReaderAt& r);

}  // namespace kestrix::windows::registry::regfparser
