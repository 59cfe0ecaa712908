#include "support/thread_group.h"

#include <system_error>
#include <utility>

namespace tavrel {

void ThreadGroup::start(std::string name, ThreadPriority priority, std::function<void()> body) {
    {
        // Counted under the same lock that waitAll takes, so it never misses a thread being started.
        std::lock_guard lock(state_->mutex);
        if (state_->ending)
            throw std::system_error(std::make_error_code(std::errc::operation_canceled), "thread group ended");
        ++state_->running;
    }
    try {
        startThread(std::move(name), priority, [state = state_, body = std::move(body)]() mutable {
            // On every way out: the body and what it captured go first, then the group hears.
            struct Leave {
                State& state;
                std::function<void()>& body;
                ~Leave() {
                    body = nullptr;
                    std::lock_guard lock(state.mutex);
                    --state.running;
                    state.changed.notify_all();
                }
            } leave{*state, body};
            body();
        });
    } catch (...) {
        std::lock_guard lock(state_->mutex);
        --state_->running;
        state_->changed.notify_all();
        throw;
    }
}

void ThreadGroup::waitAll() {
    std::unique_lock lock(state_->mutex);
    state_->ending = true;
    state_->changed.wait(lock, [&] { return state_->running == 0; });
}

bool ThreadGroup::ending() const {
    std::lock_guard lock(state_->mutex);
    return state_->ending;
}

int ThreadGroup::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

}  // namespace tavrel
