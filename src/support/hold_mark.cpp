#include "support/hold_mark.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace tavrel {

#ifdef TAVREL_CHECKS

namespace {

// A thread holds a lock or two at a time; more than this is a fault of its own.
constexpr int kMostHeld = 16;
thread_local std::array<const void*, kMostHeld> held{};
thread_local int heldCount = 0;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tavrel: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

HoldMark::HoldMark(const void* lock) : lock_(lock) {
    for (int i = 0; i < heldCount; ++i)
        if (held[static_cast<std::size_t>(i)] == lock) fail("a lock taken a second time by the thread that holds it");
    if (heldCount == kMostHeld) fail("a thread holds too many locks at once");
    held[static_cast<std::size_t>(heldCount++)] = lock;
}

HoldMark::~HoldMark() {
    // Usually the latest one; a scope may end out of order.
    for (int i = heldCount - 1; i >= 0; --i) {
        if (held[static_cast<std::size_t>(i)] != lock_) continue;
        for (int k = i + 1; k < heldCount; ++k)
            held[static_cast<std::size_t>(k - 1)] = held[static_cast<std::size_t>(k)];
        --heldCount;
        return;
    }
}

int HoldMark::heldOnThisThread() { return heldCount; }

bool HoldMark::checking() { return true; }

#else

HoldMark::HoldMark(const void* lock) : lock_(lock) {}
HoldMark::~HoldMark() { static_cast<void>(lock_); }
int HoldMark::heldOnThisThread() { return 0; }
bool HoldMark::checking() { return false; }

#endif

}  // namespace tavrel
