#pragma once
// Runs a database reader on the fuzz input as a file: the input goes into an
// anonymous memory file opened by its /proc path.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "internal/common/context.h"
#include "internal/rpmdb/rpmdb.h"

namespace kestrix::rpmdb::fuzz {

template <class Backend>
void RunOnBytes(const std::uint8_t* data, std::size_t size) {
  int fd = memfd_create("rpmdb-fuzz", MFD_CLOEXEC);
  if (fd < 0) return;
  std::size_t off = 0;
  while (off < size) {
    ssize_t w = ::write(fd, data + off, size - off);
    if (w <= 0) break;
    off += static_cast<std::size_t>(w);
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto db = Backend::Open(path);
  if (db.ok()) {
    RpmDB reader(std::move(*db));
    (void)reader.ListPackagesWithContext(Context::Background());
  }
  ::close(fd);
}

}  // namespace kestrix::rpmdb::fuzz
