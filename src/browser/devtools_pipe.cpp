/*
 * Sends DevTools commands down one pipe and sorts what comes back on the other. call() writes a
 * command and then runs readMore() until the answer with its id is there; awaitEvent() does the
 * same for an event, and pause() just keeps reading. readMore() is the only reader: it files
 * answers by id and events in order of arrival, so a message that comes during another wait is
 * kept for later. Nothing is locked, so one thread at a time may use an object.
 */
#include "browser/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tavrel {
namespace {

using nlohmann::json;

// A message longer than this without its NUL is not the protocol.
constexpr std::size_t kMaxMessage = 16u << 20;

// With a blocking descriptor a full pipe would hold write() inside the system call, where neither
// the deadline nor the cancel descriptor is looked at.
void nonBlocking(int fd) {
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int millisecondsUntil(DevToolsPipe::TimePoint deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline gives 0, so poll still reports what is ready but does not wait. The cap
    // below keeps a far deadline within poll's int; callers check the clock again when poll
    // returns nothing.
    if (left.count() <= 0) return 0;
    // Rounded up, so a wait does not end a millisecond early and spin.
    return left.count() > 1'000'000 ? 1'000'000 : static_cast<int>(left.count()) + 1;
}

// A write into a pipe whose reader is gone fails with EPIPE instead of ending the program.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeOnly;
    sigset_t old;
    ::sigemptyset(&pipeOnly);
    ::sigaddset(&pipeOnly, SIGPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    // A SIGPIPE that was pending before the write is not ours to consume, so this is noted first.
    const bool wasPending = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    const ssize_t written = ::write(fd, data, size);
    // Kept because the signal calls below may change errno, which write() reads to tell a full
    // pipe from a closed one.
    const int error = errno;
    if (written < 0 && error == EPIPE && !wasPending) {
        // The blocked signal is still pending; it is taken off here, or restoring the mask would
        // deliver it.
        const timespec zero{};
        ::sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return written;
}

bool sameSession(const json& message, const std::string& sessionId) {
    const auto it = message.find("sessionId");
    // Messages of the browser itself carry no session, so they match an empty id only.
    if (it == message.end()) return sessionId.empty();
    return it->is_string() && it->get_ref<const std::string&>() == sessionId;
}

}  // namespace

DevToolsPipe::DevToolsPipe(int toBrowser, int fromBrowser, int cancelFd)
    : toBrowser_(toBrowser), fromBrowser_(fromBrowser), cancelFd_(cancelFd) {
    nonBlocking(toBrowser_);
    nonBlocking(fromBrowser_);
}

PipeResult DevToolsPipe::write(const std::string& bytes, TimePoint deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = writeWithoutSigpipe(toBrowser_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            // A pipe may take part of the bytes; the next round goes on from there.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return PipeResult::Closed;
        pollfd fds[2] = {{toBrowser_, POLLOUT, 0}, {cancelFd_, POLLIN, 0}};
        const int ready = ::poll(fds, cancelFd_ >= 0 ? 2 : 1, millisecondsUntil(deadline));
        if (ready < 0 && errno != EINTR) return PipeResult::Closed;
        if (cancelFd_ >= 0 && (fds[1].revents & POLLIN)) return PipeResult::Cancelled;
        if (ready == 0 && std::chrono::steady_clock::now() >= deadline) return PipeResult::TimedOut;
    }
    return PipeResult::Done;
}

// Done means only that the pipe is still usable, not that a message came: an interrupted or
// shortened wait gives it too. Callers therefore look in their own store again and loop.
PipeResult DevToolsPipe::readMore(TimePoint deadline) {
    pollfd fds[2] = {{fromBrowser_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
    const int ready = ::poll(fds, cancelFd_ >= 0 ? 2 : 1, millisecondsUntil(deadline));
    if (ready < 0) return errno == EINTR ? PipeResult::Done : PipeResult::Closed;
    // Checked before the data, so a cancel wins even when the browser has more to read.
    if (cancelFd_ >= 0 && (fds[1].revents & POLLIN)) return PipeResult::Cancelled;
    if (ready == 0) return std::chrono::steady_clock::now() >= deadline ? PipeResult::TimedOut : PipeResult::Done;
    char chunk[65536];
    const ssize_t n = ::read(fromBrowser_, chunk, sizeof chunk);
    if (n < 0) return errno == EINTR || errno == EAGAIN ? PipeResult::Done : PipeResult::Closed;
    if (n == 0) return PipeResult::Closed;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Files each complete message and leaves the rest for the next read. If the buffer holds A,
    // NUL, B, NUL, C, then A and B are filed and C stays until its NUL arrives.
    for (std::size_t end; (end = buffer_.find('\0', start)) != std::string::npos; start = end + 1) {
        json message = json::parse(buffer_.begin() + static_cast<std::ptrdiff_t>(start),
                                   buffer_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
        if (message.is_discarded() || !message.is_object()) return PipeResult::Closed;
        if (message.contains("id") && message["id"].is_number_integer()) {
            const int id = message["id"].get<int>();
            answers_[id] = std::move(message);
        } else if (message.contains("method")) {
            events_.push_back(std::move(message));
        }
    }
    buffer_.erase(0, start);
    // Only the unfinished tail counts, since the whole messages were just removed.
    if (buffer_.size() > kMaxMessage) return PipeResult::Closed;
    return PipeResult::Done;
}

PipeResult DevToolsPipe::call(std::string_view method, const json& params, const std::string& sessionId,
                              TimePoint deadline, json* result) {
    // Ids are not reused, so a late answer to a call that timed out cannot be taken for this
    // one's.
    const int id = nextId_++;
    json command = {{"id", id}, {"method", method}, {"params", params.is_null() ? json::object() : params}};
    if (!sessionId.empty()) command["sessionId"] = sessionId;
    // Invalid UTF-8 is replaced, where the default handler would throw. A NUL inside a text is
    // escaped by dump, so it cannot end the message early.
    std::string bytes = command.dump(-1, ' ', false, json::error_handler_t::replace);
    bytes.push_back('\0');
    if (const PipeResult sent = write(bytes, deadline); sent != PipeResult::Done) return sent;
    while (true) {
        const auto it = answers_.find(id);
        if (it != answers_.end()) {
            json answer = std::move(it->second);
            answers_.erase(it);
            if (answer.contains("error")) return PipeResult::Refused;
            if (result) {
                const auto found = answer.find("result");
                *result = found != answer.end() ? std::move(*found) : json::object();
            }
            return PipeResult::Done;
        }
        if (const PipeResult r = readMore(deadline); r != PipeResult::Done) return r;
    }
}

PipeResult DevToolsPipe::awaitEvent(std::string_view method, const std::string& sessionId, TimePoint deadline) {
    while (true) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            const json& m = (*it)["method"];
            if (m.is_string() && m.get_ref<const std::string&>() == method && sameSession(*it, sessionId)) {
                // An event is used up by the wait it satisfies, the oldest match first.
                events_.erase(it);
                return PipeResult::Done;
            }
        }
        if (const PipeResult r = readMore(deadline); r != PipeResult::Done) return r;
    }
}

PipeResult DevToolsPipe::pause(TimePoint deadline) {
    while (true) {
        const PipeResult r = readMore(deadline);
        // Here running out of time is the success.
        if (r == PipeResult::TimedOut) return PipeResult::Done;
        if (r != PipeResult::Done) return r;
    }
}

}  // namespace tavrel
