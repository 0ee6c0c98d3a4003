// libFuzzer target: the NDB reader on arbitrary files.
#include "internal/rpmdb/fuzz/file_fuzz.h"
#include "internal/rpmdb/ndb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kestrix::rpmdb::fuzz::RunOnBytes<kestrix::rpmdb::RpmNDB>(data, size);
  return 0;
}
