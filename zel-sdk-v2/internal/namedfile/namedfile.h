#pragma once
// Reading a file that the cloud configuration names (a token, a cache, a
// certificate bundle, the shared files): whatever the path points at, the
// read neither blocks nor grows without bound.
#include <cstdint>
#include <string>

#include "internal/common/context.h"
#include "internal/common/result.h"

namespace zel::internal::namedfile {

// What one named file may hold, as the shared configuration files.
inline constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 20;

// The whole file at path. It is opened without blocking and refused unless
// it is a regular file ("PATH is a named pipe, not a regular file"); the read
// stops past maxBytes ("read PATH: file is larger than N bytes") and when ctx
// is done. An open failure is the system's ("open PATH: no such file or
// directory", with the not-found sentinel of kestrix).
kestrix::Result<std::string> Read(const std::string& path, std::uint64_t maxBytes = kMaxBytes, const kestrix::ContextPtr& ctx = nullptr);

// Whether err is Read's open failure (the file could not be opened at all).
bool IsOpenError(const kestrix::Error& err);
// Whether err is Read's refusal of a file past its cap.
bool IsTooLarge(const kestrix::Error& err);

}  // namespace zel::internal::namedfile
