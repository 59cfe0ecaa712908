#pragma once
// Every engine thread starts here: named, with its priority, and counted so that tests and the
// program's exit can wait until none is left. Threads are joined by their owner (a ThreadGroup),
// never left to run on their own, so none outlives what it uses.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tavrel {

enum class ThreadPriority { Normal, BelowNormal };

// Starts body on a new thread for the caller to join. Exceptions never escape a thread: they end
// it. Throws std::system_error (and counts nothing) when no thread can be had.
[[nodiscard]] std::thread startThread(std::string name, ThreadPriority priority, std::function<void()> body);

// The name the calling thread was started with ("" for threads not started by startThread).
const std::string& currentThreadName();

// Number of threads started by startThread that have not finished.
int activeThreads();

// Waits (real time) until no started thread is left; false on time-out.
bool waitForThreads(std::chrono::milliseconds timeout);

// Threads of the whole process now (from /proc; 0 where the system does not tell).
int processThreadCount();

}  // namespace tavrel
