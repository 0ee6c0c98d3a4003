#pragma once
// Big buffers that are about to be filled. On this kind of host every fresh
// 4 KiB page costs a fault of its own; a buffer of many megabytes backed by
// 2 MiB pages takes a few faults instead of thousands.
#include <cstddef>

namespace kestrix {

// Asks that the untouched pages of [p, p+n) come as huge pages where the
// system allows; only whole, aligned 2 MiB spans inside the range are
// affected, so a smaller buffer is left alone. Never fails: the advice is
// dropped when the system does not take it. Memory already written keeps
// its contents.
void AdviseHugePages(const void* p, std::size_t n);

}  // namespace kestrix
