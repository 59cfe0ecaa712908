/*
 * Applies submitted changes in order on one thread and passes every reply to deliver_. submit
 * queues a job under mutex_, run pops it and applies it unlocked, and finish stops intake, joins
 * the thread and answers the jobs left over.
 */
#include "headless/action_worker.h"

#include <pthread.h>

namespace tavrel {

ActionWorker::ActionWorker(StatusActions actions, std::function<void(Task)> deliver)
    : actions_(std::move(actions)), deliver_(std::move(deliver)) {}

// After an explicit finish this finds an empty queue and no joinable thread.
ActionWorker::~ActionWorker() { finish(); }

void ActionWorker::submit(ControlRequest request, std::string who, std::function<void(const ControlReply&)> done) {
    std::unique_lock lock(mutex_);
    if (finishing_) {
        lock.unlock();
        const ControlReply stopping{.ok = false, .text = "the status server is stopping; nothing changed\n"};
        deliver_([done = std::move(done), stopping] { done(stopping); });
        return;
    }
    jobs_.push_back({std::move(request), std::move(who), std::move(done)});
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    wake_.notify_one();
}

void ActionWorker::finish() {
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
        // Emptied under the lock that sets finishing_, so run cannot start another job.
        dropped.swap(jobs_);
        wake_.notify_one();
    }
    // Joined without mutex_, which run must retake after its job before it can return.
    if (thread_.joinable()) thread_.join();
    const ControlReply stopping{.ok = false, .text = "the status server is stopping; nothing changed\n"};
    for (Job& job : dropped) deliver_([done = std::move(job.done), stopping] { done(stopping); });
}

void ActionWorker::run() {
    pthread_setname_np(pthread_self(), "tavrel-actions");
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return finishing_ || !jobs_.empty(); });
        // An empty queue here means finishing_ is set.
        if (jobs_.empty()) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Lets submit queue more work while the change is applied.
        lock.unlock();
        ControlReply reply = actions_(job.request, job.who);
        deliver_([done = std::move(job.done), reply = std::move(reply)] { done(reply); });
        lock.lock();
    }
}

}  // namespace tavrel
