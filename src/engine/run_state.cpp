#include "engine/run_state.h"

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavrel {

Task<bool> LoginsUnderWay::waitNone(std::chrono::milliseconds timeout) {
    if (count_ == 0) co_return true;
    asio::steady_timer wake(co_await asio::this_coro::executor, timeout);
    wake_ = &wake;
    asio::error_code ignored;
    co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    wake_ = nullptr;
    co_return count_ == 0;
}

}  // namespace tavrel
