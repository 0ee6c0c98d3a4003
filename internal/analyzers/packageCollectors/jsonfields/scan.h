#pragma once
// The reader's hot loops, many bytes at a time where the processor allows:
// most of a lock file's bytes are long plain strings (download addresses,
// checksums) and indentation, passed over without a look at each byte.
namespace kestrix::analyzers::packageCollectors::jsonfields {

// The first byte in [p, end) that a string cannot pass over as it stands: a
// quote, a backslash, a control byte (below 0x20) or a byte from 0x80 on (a
// piece of a multi-byte sequence, checked on its own); end when none.
const char* StringStop(const char* p, const char* end);
// The first byte in [p, end) that is not JSON white space; end when none.
const char* SpaceEnd(const char* p, const char* end);

// The same a byte at a time: where no wide form is built, and for the tests.
const char* StringStopPlain(const char* p, const char* end);
const char* SpaceEndPlain(const char* p, const char* end);

}  // namespace kestrix::analyzers::packageCollectors::jsonfields
