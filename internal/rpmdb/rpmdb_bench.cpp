// Decoding and listing throughput: one header with many owned files, and an
// NDB database of a thousand such headers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "internal/rpmdb/rpmdb.h"
#include "internal/rpmdb/testblob.h"

namespace {

using namespace kestrix;
using namespace kestrix::rpmdb;

// One header with 2000 files spread over 50 directories: file f belongs to directory f % 50, so
// file-123.txt is in dir23. The counts in the region entries repeat the loop bounds and must
// change with them.
std::string bigHeader() {
  testblob::Blob b;
  std::string dirs, bases, idx, sizes;
  for (int d = 0; d < 50; ++d) dirs += testblob::str("/usr/share/demo/dir" + std::to_string(d) + "/");
  for (int f = 0; f < 2000; ++f) {
    bases += testblob::str("file-" + std::to_string(f) + ".txt");
    idx += testblob::be32s({static_cast<std::uint32_t>(f % 50)});
    sizes += testblob::be32s({static_cast<std::uint32_t>(f)});
  }
  b.region = {{1000, RPM_STRING_TYPE, 1, testblob::str("demo")},
              {1001, RPM_STRING_TYPE, 1, testblob::str("1.0")},
              {1002, RPM_STRING_TYPE, 1, testblob::str("1.el9")},
              {1028, RPM_INT32_TYPE, 2000, sizes},
              {1116, RPM_INT32_TYPE, 2000, idx},
              {1117, RPM_STRING_ARRAY_TYPE, 2000, bases},
              {1118, RPM_STRING_ARRAY_TYPE, 50, dirs}};
  return b.build();
}

// Appends v with its lowest byte first, whatever the byte order of the host.
void putLE(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void BM_HeaderDecode(benchmark::State& state) {
  std::string blob = bigHeader();
  for (auto _ : state) {
    auto es = headerImport(blob);
    auto p = getNEVRA(*es);
    auto files = p->InstalledFileNames();
    benchmark::DoNotOptimize(files);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blob.size()));
}
BENCHMARK(BM_HeaderDecode);

void BM_ListNDB(benchmark::State& state) {
  const std::uint32_t n = static_cast<std::uint32_t>(state.range(0));
  std::string blob = bigHeader();
  // A 4096-byte page holds 256 slots of 16 bytes, and the file head takes the first two. For 1000
  // packages that is 1002 / 256 + 1 = 4 pages, so the records start at byte 16384.
  std::uint32_t pages = (n + 2) / 256 + 1;
  std::string table, data;
  std::size_t pos = 4096 * pages;
  for (std::uint32_t i = 1; i <= n; ++i) {
    std::string rec = "BlbS";
    putLE(rec, i);
    putLE(rec, 0);
    putLE(rec, static_cast<std::uint32_t>(blob.size()));
    rec += blob;
    // The slots store offset and size in units of 16 bytes, so each record is padded to a multiple
    // of 16: 100 bytes become 112.
    rec.resize((rec.size() + 15) / 16 * 16, '\0');
    table += "Slot";
    putLE(table, i);
    putLE(table, static_cast<std::uint32_t>(pos / 16));
    putLE(table, static_cast<std::uint32_t>(rec.size() / 16));
    data += rec;
    pos += rec.size();
  }
  table.resize((pages * 256 - 2) * 16, '\0');
  // Slots past the last package still carry the "Slot" mark; the rest of their bytes stay zero.
  for (std::size_t i = n * 16; i < table.size(); i += 16) table.replace(i, 4, "Slot");
  std::string head = "RpmP";
  putLE(head, 0);
  putLE(head, 1);
  putLE(head, pages);
  head.resize(32, '\0');
  // An array and not a pointer to a literal, since mkstemp writes the final name into it.
  char path[] = "/tmp/kx-rpmdb-bench-XXXXXX";
  int fd = mkstemp(path);
  std::string file = head + table + data;
  if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) {
    state.SkipWithError("cannot write the database");
    return;
  }
  ::close(fd);
  // Opening is part of the measured time, including the SQLite check that comes before NDB is
  // tried.
  for (auto _ : state) {
    auto db = Open(path);
    auto list = (*db)->ListPackagesWithContext(Context::Background());
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
  std::remove(path);
}
BENCHMARK(BM_ListNDB)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
