#pragma once
// Large answers (up to the answer cap, several MiB each) are read on many engine threads. glibc
// raises its mmap threshold after the first large block is freed, so later ones come from the
// threads' heaps and stay resident after use. Fixing the threshold keeps every large buffer a
// mapping of its own that goes back to the system when it is freed.
#include <cstddef>

namespace tavrel {

// Buffers from this size up are mapped on their own and returned when freed.
inline constexpr std::size_t kLargeBufferBytes = std::size_t{256} << 10;

// Once per process; later calls do nothing. Called before the first exchange.
void keepLargeBuffersReturnable();

// After an answer of `bytes` was dropped: gives freed heap memory back to the system when the
// answer was large (malloc_trim), so one large answer does not raise resident memory for good.
void releaseAfterLargeAnswer(std::size_t bytes);

}  // namespace tavrel
