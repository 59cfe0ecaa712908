#pragma once
// Every engine thread starts here: named, with its priority, and counted so that tests and the
// program's exit can wait until none is left. A thread holds what it touches to its very end (the
// count here by shared ownership; its owner's things until a ThreadGroup lets the owner go), so a
// thread still finishing as the process ends touches nothing that is going away.
#include <chrono>
#include <functional>
#include <string>

namespace tavrel {

enum class ThreadPriority { Normal, BelowNormal };

// Starts body on a new detached thread. Exceptions never escape a thread: they end it. Throws
// std::system_error (and counts nothing) when no thread can be had. Engine threads start through
// a ThreadGroup, whose owner waits for them.
void startThread(std::string name, ThreadPriority priority, std::function<void()> body);

// The name the calling thread was started with ("" for threads not started by startThread).
const std::string& currentThreadName();

// Number of threads started by startThread that have not finished.
int activeThreads();

// Waits (real time) until no started thread is left; false on time-out.
bool waitForThreads(std::chrono::milliseconds timeout);

// Threads of the whole process now (from /proc; 0 where the system does not tell).
int processThreadCount();

}  // namespace tavrel
