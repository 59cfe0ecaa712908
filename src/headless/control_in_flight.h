#pragma once
// A second stop signal ends the runner at once (never in the middle of a settings write), also
// while a control request is being applied. Its client still learns what came of it: before the
// process ends, each request in flight is answered with what the runner's files hold of it by
// then (nothing of it, or all of it).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "headless/control_protocol.h"

namespace tavrel {

class ControlInFlight {
public:
    // Writes bytes to the request's client by the deadline; false when they did not all go out.
    using Send = std::function<bool(std::string_view, std::chrono::steady_clock::time_point)>;

    // The one the runner's control channel and its immediate exit share.
    static ControlInFlight& process();

    // The calling thread serves a request whose answers go out through `send`; until saved(),
    // nothing of it is in the runner's files.
    void begin(Send send);
    // The change the calling thread's request asked for is in the runner's files, as `said`
    // says. Called right after the write and under settingsWriteMutex(), so that an immediate
    // exit sees the write and this together. Nothing when the thread serves no request.
    void saved(const std::string& said);
    // Sends the calling thread's own answer, unless the exit answered the request first; the
    // request ends either way.
    bool answer(const ControlReply& reply, std::chrono::steady_clock::time_point deadline);
    // The calling thread's request ends without an answer (it could not be read).
    void end();

    // On the thread that ends the process at once, under settingsWriteMutex(): answers every
    // request in flight with what was saved of it, and lets an answer already going out finish
    // (for a moment). No answer goes out after.
    void answerBeforeExit();

    static constexpr const char* kEndedBeforeSave =
        "the runner ended at a second stop signal before it saved this; nothing changed\n";
    static constexpr const char* kEndedAfterSave =
        "the runner ended at a second stop signal after it saved this; its next start takes it\n";

private:
    struct Request {
        Send send;
        bool saved = false;
        std::string said;
        bool answering = false;
    };

    std::mutex mutex_;
    std::condition_variable answered_;
    std::map<std::thread::id, Request> requests_;
    bool exiting_ = false;
};

}  // namespace tavrel
