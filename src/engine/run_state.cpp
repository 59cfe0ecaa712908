#include "engine/run_state.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavrel {

Task<bool> LoginsUnderWay::waitNone(std::chrono::milliseconds timeout, Cancellation& cancel) {
    if (count_ == 0) co_return true;
    if (cancel.cancelled()) co_return false;
    asio::steady_timer wake(co_await asio::this_coro::executor, timeout);
    // Out of the list on every way out, the coroutine's destruction included.
    struct Listed {
        std::list<asio::steady_timer*>& waiters;
        std::list<asio::steady_timer*>::iterator at;
        ~Listed() { waiters.erase(at); }
    } listed{waiters_, waiters_.insert(waiters_.end(), &wake)};
    const auto registration = cancel.onCancel([&wake] { wake.cancel(); });
    asio::error_code ignored;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    co_return count_ == 0;
}

}  // namespace tavrel
