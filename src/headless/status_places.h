#pragma once
// The status server's places: how many connections it holds (live views among them), and which
// of them do no work for anyone, so that a newcomer finds room when the places are full. Lives on
// the server's thread; shared by every connection, which counts itself here also when the
// io_context destroys it after the rest of the server.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tavrel {

// A connection that does no work for anyone yet (its head or its live view's token still to
// come) or any more (its answer sent, the rest of the request drained): closed first when the
// places are full.
struct IdleConnection {
    std::string address;
    bool waitingForToken = false;
    bool answered = false;  // closed last: a close may still cost the client the answer's end
    std::function<void()> close;  // gives back the place and the descriptor at once
};

// The places taken, and which of their connections make room first.
struct ConnectionPlaces {
    int open = 0;  // connections, live views included
    int live = 0;  // live views whose token was accepted
    std::map<std::uint64_t, IdleConnection> idle;  // in the order they became idle
    std::uint64_t nextIdle = 0;

    std::uint64_t markIdle(IdleConnection entry) {
        idle.emplace(++nextIdle, std::move(entry));
        return nextIdle;
    }
    // Closes the oldest idle connection that `which` picks; false when there is none.
    template <typename Which>
    bool closeIdle(Which which) {
        const auto it = std::find_if(idle.begin(), idle.end(), [&](const auto& entry) { return which(entry.second); });
        if (it == idle.end()) return false;
        const std::function<void()> close = std::move(it->second.close);
        idle.erase(it);
        close();
        return true;
    }
    // Room for one more: the oldest connection still to ask, else the oldest answered one.
    bool makeRoom() {
        return closeIdle([](const IdleConnection& i) { return !i.answered; }) ||
               closeIdle([](const IdleConnection&) { return true; });
    }
    int waitingForToken(const std::string& address) const {
        int n = 0;
        for (const auto& [key, i] : idle) n += i.waitingForToken && i.address == address ? 1 : 0;
        return n;
    }
};

// One connection's place, given back once: when the connection ends, or when it is closed to
// make room.
class ConnectionPlace {
public:
    explicit ConnectionPlace(std::shared_ptr<ConnectionPlaces> places) : places_(std::move(places)) { ++places_->open; }
    ~ConnectionPlace() {
        release();
        leaveIdle();
    }
    ConnectionPlace(const ConnectionPlace&) = delete;
    ConnectionPlace& operator=(const ConnectionPlace&) = delete;

    ConnectionPlaces& places() { return *places_; }
    void release() {
        if (held_) --places_->open;
        held_ = false;
    }
    void idle(IdleConnection entry) {
        leaveIdle();
        if (held_) idleKey_ = places_->markIdle(std::move(entry));
    }
    void leaveIdle() {
        if (idleKey_) places_->idle.erase(*idleKey_);
        idleKey_.reset();
    }

private:
    std::shared_ptr<ConnectionPlaces> places_;
    bool held_ = true;
    std::optional<std::uint64_t> idleKey_;
};

}  // namespace tavrel
