#include "support/threads.h"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#ifdef __linux__
#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tavrel {
namespace {

thread_local std::string threadName;

// Each thread holds the count until its last step, so that the count outlives a thread that is
// still finishing while the process's static objects go.
struct Count {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
};

const std::shared_ptr<Count>& count() {
    static const std::shared_ptr<Count> shared = std::make_shared<Count>();
    return shared;
}

void applyPriority(ThreadPriority priority, const std::string& name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (priority == ThreadPriority::BelowNormal) {
        // Below normal: a higher nice value for this thread only.
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        setpriority(PRIO_PROCESS, tid, getpriority(PRIO_PROCESS, tid) + 2);
    }
#else
    (void)priority;
    (void)name;
#endif
}

}  // namespace

void startThread(std::string name, ThreadPriority priority, std::function<void()> body) {
    std::shared_ptr<Count> counted = count();
    {
        std::lock_guard lock(counted->mutex);
        ++counted->running;
    }
    try {
        std::thread([counted, name = std::move(name), priority, body = std::move(body)]() mutable {
            applyPriority(priority, name);
            threadName = name;
            try {
                body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "thread %s ended: %s\n", name.c_str(), e.what());
            } catch (...) {
                std::fprintf(stderr, "thread %s ended by an unknown exception\n", name.c_str());
            }
            body = nullptr;  // release captured state before the count drops
            std::lock_guard lock(counted->mutex);
            --counted->running;
            counted->changed.notify_all();
        }).detach();
    } catch (...) {
        // No thread came (out of threads or memory): the count must not wait for it.
        std::lock_guard lock(counted->mutex);
        --counted->running;
        counted->changed.notify_all();
        throw;
    }
}

const std::string& currentThreadName() { return threadName; }

int activeThreads() {
    Count& counted = *count();
    std::lock_guard lock(counted.mutex);
    return counted.running;
}

bool waitForThreads(std::chrono::milliseconds timeout) {
    Count& counted = *count();
    std::unique_lock lock(counted.mutex);
    return counted.changed.wait_for(lock, timeout, [&] { return counted.running == 0; });
}

int processThreadCount() {
    int n = 0;
#ifdef __linux__
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
#endif
    return n;
}

}  // namespace tavrel
