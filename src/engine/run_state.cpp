#include "engine/run_state.h"

namespace tavrel {

Task<bool> LoginsUnderWay::waitNone(std::chrono::milliseconds timeout, Cancellation& cancel) {
    if (count_ == 0) co_return true;
    if (cancel.cancelled()) co_return false;
    const auto deadline = TimedWait::Clock::now() + timeout;
    TimedWait wake;
    // Out of the list on every way out, the coroutine's destruction included.
    struct Listed {
        std::list<TimedWait*>& waiters;
        std::list<TimedWait*>::iterator at;
        ~Listed() { waiters.erase(at); }
    } listed{waiters_, waiters_.insert(waiters_.end(), &wake)};
    const auto registration = cancel.onCancel(wake);
    co_await wake.until(deadline);
    co_return count_ == 0;
}

}  // namespace tavrel
