#include "net/answer_memory.h"

#include <malloc.h>

#include <mutex>

namespace tavrel {

void keepLargeBuffersReturnable() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifdef __GLIBC__
        // Setting either value turns off glibc's dynamic adjustment of both.
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBufferBytes));
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kLargeBufferBytes));
#endif
    });
}

void releaseAfterLargeAnswer(std::size_t bytes) {
#ifdef __GLIBC__
    if (bytes >= kLargeBufferBytes) malloc_trim(0);
#else
    (void)bytes;
#endif
}

}  // namespace tavrel
