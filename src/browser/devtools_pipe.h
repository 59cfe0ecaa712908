#pragma once
// The DevTools protocol over the browser's pipe: JSON messages, each ended by a NUL byte.
// Commands carry an id and are answered with it; everything else is an event. Every wait has a
// deadline and ends early when the cancel descriptor becomes readable.
#include <chrono>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tavrel {

enum class PipeResult {
    Done,  // answered (or the event came)
    Refused,  // answered with an error
    TimedOut,  // nothing in time
    Closed,  // the browser closed the pipe or sent something that is not a message
    Cancelled,  // the cancel descriptor became readable
};

class DevToolsPipe {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Uses the descriptors without owning them; cancelFd may be -1.
    DevToolsPipe(int toBrowser, int fromBrowser, int cancelFd);

    // Sends one command (to the page session when sessionId is not empty) and waits for its
    // answer; its "result" goes to *result when given.
    PipeResult call(std::string_view method, const nlohmann::json& params, const std::string& sessionId,
                    TimePoint deadline, nlohmann::json* result = nullptr);
    // Waits for an event of this method from this session (events already received count).
    PipeResult awaitEvent(std::string_view method, const std::string& sessionId, TimePoint deadline);
    // Drops the events received so far.
    void forgetEvents() { events_.clear(); }
    // Waits until the deadline unless the pipe closes or the run is cancelled first.
    PipeResult pause(TimePoint deadline);

private:
    PipeResult write(const std::string& bytes, TimePoint deadline);
    PipeResult readMore(TimePoint deadline);

    int toBrowser_;
    int fromBrowser_;
    int cancelFd_;
    int nextId_ = 1;
    std::string buffer_;
    std::map<int, nlohmann::json> answers_;
    std::deque<nlohmann::json> events_;
};

}  // namespace tavrel
