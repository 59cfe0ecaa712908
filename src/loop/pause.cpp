#include "loop/pause.h"

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace tavrel {

Task<bool> pause(const EngineClock& clock, std::chrono::milliseconds engineTime, Cancellation& cancel,
                 const std::string& who) {
    if (cancel.cancelled()) co_return false;
    clock.observe(engineTime, who);
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::chrono::duration_cast<asio::steady_timer::duration>(clock.pauseLength(engineTime)));
    // The observer ran outside the loop's control; look again before waiting.
    if (cancel.cancelled()) co_return false;
    const auto registration = cancel.onCancel([&timer] { timer.cancel(); });
    asio::error_code ended;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ended));
    if (!ended) clock.noteLateness(asio::steady_timer::clock_type::now() - timer.expiry());
    co_return !cancel.cancelled();
}

}  // namespace tavrel
