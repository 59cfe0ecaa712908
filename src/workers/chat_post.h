#pragma once
// How the claim and task passes serve an account: the retry rule for a chat post that fails or
// comes too soon after the speaker's last one, and the loop that serves the account again.
#include "engine/chat_pacer.h"

namespace tavrel {

// Failures and too-fast answers of one speaker, counted together: after each of the first three
// the speaker tries again at once; the fourth ends its attempts and the count starts over.
class SpeakRetries {
public:
    // A failure or a too-fast answer: true when the same speaker gets another attempt.
    bool again() {
        if (++count_ < kAttempts) return true;
        count_ = 0;
        return false;
    }
    // A post that went through.
    void reset() { count_ = 0; }

private:
    static constexpr int kAttempts = 4;
    int count_ = 0;
};

// How serving one account ended: done, to be served again at once (another attempt), or the
// run ended.
enum class Served { Done, Again, Stale };

// Serves one account until it is done (`serve` starts one attempt); false when the run ended.
template <class Serve>
Task<bool> serveUntilDone(Serve serve) {
    Served served = Served::Again;
    while (served == Served::Again) served = co_await serve();
    co_return served != Served::Stale;
}

}  // namespace tavrel
