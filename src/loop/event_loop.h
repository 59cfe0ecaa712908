#pragma once
// The engine's one event loop: a thread that runs every pass as a coroutine, every pause as a
// timer and every exchange as a socket wait, so the engine's thread count does not grow with its
// accounts or jobs.
#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavrel {

class TimerSource;

template <typename T = void>
using Task = asio::awaitable<T>;

// A coroutine that ends at once: what a hook returns when it has nothing to wait for.
Task<void> noWait();

class EventLoop {
public:
    // Told of a coroutine that ended by an exception: its name and what it said (on the loop).
    using DeathReport = std::function<void(const std::string& name, const std::string& what)>;

    // Starts the loop's thread.
    EventLoop();
    // Stops the loop and joins its thread; coroutines still waiting are destroyed unresumed.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    asio::io_context& context() { return context_; }
    asio::io_context::executor_type executor() { return context_.get_executor(); }
    // Every deadline of the loop (loop only).
    TimerSource& timers() { return timers_; }
    // The calling thread is the loop's.
    bool onLoop() const { return std::this_thread::get_id() == threadId_; }

    // Runs fn on the loop (any thread).
    void post(std::function<void()> fn);
    // Starts a coroutine on the loop (any thread), counted until it ends. It begins on a later
    // turn of the loop, also when spawned from the loop: never inside its spawner. An exception
    // ends the coroutine only; it is told to the death report (or stderr). A lambda's captures do
    // not live in its coroutine's frame: start coroutines from functions whose parameters carry
    // what they need.
    void spawn(std::string name, Task<void> body);

    void setDeathReport(DeathReport report);

    // Coroutines started by spawn that have not ended.
    int running() const { return running_.load(); }
    // Waits (real time, off the loop) until no spawned coroutine is left; false on time-out.
    bool waitIdle(std::chrono::milliseconds timeout);

private:
    void run();
    void start(std::string name, Task<void> body);
    void ended();

    asio::io_context context_;
    TimerSource& timers_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::thread::id threadId_;
    std::atomic<int> running_{0};
    std::mutex mutex_;
    std::condition_variable idle_;
    DeathReport deathReport_;  // loop only after start
};

}  // namespace tavrel
