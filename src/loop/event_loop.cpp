#include "loop/event_loop.h"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <cstdio>
#include <exception>
#include <future>

#include "loop/timer_source.h"

namespace tavrel {

Task<void> noWait() { co_return; }

EventLoop::EventLoop() : timers_(asio::use_service<TimerSource>(context_)) {
    work_.emplace(context_.get_executor());
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        started.set_value(std::this_thread::get_id());
        run();
    });
    threadId_ = id.get();
}

// Sleeps in the reactor until the earliest deadline of the loop's timer source, fires what is
// due between handlers, and never arms an OS timer.
void EventLoop::run() {
    auto& timers = timers_;
    while (!context_.stopped()) {
        timers.fireDue(TimerSource::Clock::now());
        if (const auto next = timers.earliest()) {
            if (*next > TimerSource::Clock::now()) context_.run_one_until(*next);
        } else {
            context_.run_one();
        }
    }
}

EventLoop::~EventLoop() {
    work_.reset();
    context_.stop();
    if (thread_.joinable()) thread_.join();
}

void EventLoop::post(std::function<void()> fn) { asio::post(context_, std::move(fn)); }

void EventLoop::setDeathReport(DeathReport report) {
    std::lock_guard lock(mutex_);
    deathReport_ = std::move(report);
}

void EventLoop::spawn(std::string name, Task<void> body) {
    running_.fetch_add(1);
    // Started on a later turn of the loop, never inline: co_spawn from the loop's own thread would
    // run the coroutine up to its first wait inside the spawner, which may hold a run scope the
    // new coroutine takes too.
    asio::post(context_, [this, name = std::move(name), body = std::move(body)]() mutable {
        start(std::move(name), std::move(body));
    });
}

void EventLoop::start(std::string name, Task<void> body) {
    asio::co_spawn(context_, std::move(body), [this, name = std::move(name)](std::exception_ptr died) {
        if (died) {
            std::string what = "unknown exception";
            try {
                std::rethrow_exception(died);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            DeathReport report;
            {
                std::lock_guard lock(mutex_);
                report = deathReport_;
            }
            if (report)
                report(name, what);
            else
                std::fprintf(stderr, "tavrel: %s ended by an exception: %s\n", name.c_str(), what.c_str());
        }
        ended();
    });
}

void EventLoop::ended() {
    std::lock_guard lock(mutex_);
    running_.fetch_sub(1);
    idle_.notify_all();
}

bool EventLoop::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [&] { return running_.load() == 0; });
}

}  // namespace tavrel
