/*
 * Keeps one entry per thread serving a request and settles whether that thread or the exiting one
 * answers the client. A thread calls begin() first, saved() once its change is written, then
 * answer() or end(). The entries and exiting_ are read and changed under mutex_, which is what
 * prevents two answers to one request.
 */
#include "headless/control_in_flight.h"

namespace tavrel {

ControlInFlight& ControlInFlight::process() {
    // Never destroyed: the thread that ends the process may use it at any moment.
    static ControlInFlight* const inFlight = new ControlInFlight;
    return *inFlight;
}

void ControlInFlight::begin(Send send) {
    std::lock_guard lock(mutex_);
    requests_[std::this_thread::get_id()] = Request{.send = std::move(send)};
}

void ControlInFlight::saved(const std::string& said) {
    std::lock_guard lock(mutex_);
    const auto it = requests_.find(std::this_thread::get_id());
    if (it == requests_.end()) return;
    it->second.saved = true;
    it->second.said = said;
}

bool ControlInFlight::answer(const ControlReply& reply, std::chrono::steady_clock::time_point deadline) {
    Send send;
    {
        std::lock_guard lock(mutex_);
        const auto it = requests_.find(std::this_thread::get_id());
        if (exiting_ || it == requests_.end()) return false;
        // Set before the mutex is let go, so that answerBeforeExit() skips this request and waits
        // for its end() instead of answering too.
        it->second.answering = true;
        send = it->second.send;
    }
    // Outside the lock: a client slow to read holds up nobody else.
    const bool sent = send(encodeReply(reply), deadline);
    end();
    return sent;
}

void ControlInFlight::end() {
    std::lock_guard lock(mutex_);
    // Erasing an absent entry does nothing, so end() may follow an answer() that already ended the
    // request.
    requests_.erase(std::this_thread::get_id());
    answered_.notify_all();
}

void ControlInFlight::answerBeforeExit() {
    std::unique_lock lock(mutex_);
    exiting_ = true;
    // One second in total, shared by the sends and the wait below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (const auto& [thread, request] : requests_) {
        if (request.answering) continue;
        const ControlReply reply = request.saved ? ControlReply{.ok = true, .text = request.said + kEndedAfterSave}
                                                 : ControlReply{.ok = false, .text = kEndedBeforeSave};
        request.send(encodeReply(reply), deadline);
    }
    // The wait releases mutex_, without which end() could not erase the entries it is waiting for.
    answered_.wait_until(lock, deadline, [&] {
        for (const auto& [thread, request] : requests_)
            if (request.answering) return false;
        return true;
    });
}

}  // namespace tavrel
