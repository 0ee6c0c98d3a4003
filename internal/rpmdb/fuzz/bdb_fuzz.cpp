// libFuzzer target: the Berkeley DB hash reader on arbitrary files.
#include "internal/rpmdb/bdb.h"
#include "internal/rpmdb/fuzz/file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrix::rpmdb::fuzz::RunOnBytes<kestrix::rpmdb::BerkeleyDB>(data, size);
  return 0;
}
