/*
 * Reads a hive's base block in one piece and decodes its fields from fixed offsets into a
 * baseBlock. Only a block with the expected signature and a matching checksum is returned.
 */
#include "internal/windows/registry/regfparser/baseblock.h"

#include <cstring>

#include "internal/common/format.h"

namespace kestrix::windows::registry::regfparser {

// The words cover bytes 0 to 507, so block must hold at least 508 bytes.
std::uint32_t ComputeBaseBlockChecksum(const char* block) {
  std::uint32_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= LE32(block + 4 * i);
  return x;
}

Result<baseBlock> readBaseBlock(ReaderAt& r) {
  std::string raw(kBaseBlockSize, '\0');
  // Having all 4096 bytes up front keeps each fixed offset below in range, the last field ending
  // at 4092 + 4.
  RETURN_IF_ERROR(ReadFullAt(r, raw.data(), raw.size(), 0)) << "failed to read base block";
  const char* p = raw.data();
  baseBlock b;
  std::memcpy(b.Signature, p, 4);
  if (std::memcmp(b.Signature, kRegfSignature, 4) != 0) {
    // Signature has no terminating zero, so its length is passed explicitly.
    return Errorf("given signature: %s does not match expected signature: %s", std::string(b.Signature, 4),
                  kRegfSignature);
  }
  b.PrimarySeqNum = LE32(p + 4);
  b.SecondarySeqNum = LE32(p + 8);
  b.LastModified = LE64(p + 12);
  b.MajorVersion = LE32(p + 20);
  b.MinorVersion = LE32(p + 24);
  b.FileType = LE32(p + 28);
  b.Format = LE32(p + 32);
  b.RootCellOffset = LE32(p + 36);
  b.HiveBinSize = LE32(p + 40);
  b.ClusterFactor = LE32(p + 44);
  // Copies a fixed count, so zero bytes inside the field are kept.
  b.FileName.assign(p + 48, 64);
  b.ResourceManagerID.assign(p + 112, 16);
  b.LogID.assign(p + 128, 16);
  b.Flags = LE32(p + 144);
  b.TransactionManagerID.assign(p + 148, 16);
  b.GUIDSignature = LE32(p + 164);
  b.LastReorganizeTime = LE64(p + 168);
  b.Checksum = LE32(p + 508);
  b.BootType = LE32(p + 4088);
  b.BootRecover = LE32(p + 4092);
  const std::uint32_t actual = ComputeBaseBlockChecksum(p);
  if (actual != b.Checksum) return Errorf("checksum mismatch. (expected: %d, actual: %d)", b.Checksum, actual);
  return b;
}

}  // namespace kestrix::windows::registry::regfparser
