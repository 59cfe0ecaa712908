/*
 * Runs one claim pass over all accounts, for coins or for salary depending on the timer id. The
 * pass kills its timer, walks the accounts side by side, then writes one log entry and arms the
 * same timer again. The walks share the period, the log and the stop flag by reference, while each
 * has its own retry count. After a wait the code asks for a new scope or report, and an empty one
 * means that the run has ended.
 */
#include "workers/claim_thread.h"

#include <chrono>

#include "engine/address_walks.h"
#include "engine/control_ids.h"
#include "engine/pass_context.h"
#include "text/pattern.h"
#include "workers/chat_post.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kNobodyOnlinePeriod{196'000};
// One hour plus five seconds; the salary period is likewise 24 hours plus five seconds.
constexpr milliseconds kCoinPeriod{3'605'000};
constexpr milliseconds kSalaryPeriod{86'405'000};
// The coin post holds the account's speak token this long after the answer.
constexpr milliseconds kAfterCoinPost{3200};

// The trailing space belongs to the command.
constexpr std::u16string_view kCoinCommand = u"/申领金币$ ";
constexpr std::u16string_view kCoinFailed = u"申领金币:连接服务器失败";
constexpr std::u16string_view kSalaryFailed = u"领取工资:连接服务器失败";

class ClaimPass {
public:
    explicit ClaimPass(const ClaimArgs& args) : pass_(*args.context, args.token, "claim"), timerId_(args.timerId) {}

    Task<void> run() {
        EngineContext& context = pass_.engine();
        {
            // First, so that no second pass of this kind starts while this one walks.
            const auto scope = pass_.scope();
            if (!scope) co_return;
            context.timers.kill(timerId_);
        }
        // Kept only if no account gets as far as a claim. One online account that is not skipped
        // is enough to change it: a coin pass then comes back after 3605 seconds instead of 196,
        // even if the post failed.
        milliseconds period = kNobodyOnlinePeriod;
        PassLog log;
        bool current = true;
        co_await sideBySide(addressWalks(pass_, allAccounts(pass_.run())),
                            [&](const AccountWalk& walk) { return claimWalk(walk, period, log, current); });
        const auto scope = pass_.scope();
        // A pass that outlived its run writes nothing and re-arms nothing.
        if (scope) context.log.append(u"工资金币", log.text());
        if (scope) context.timers.arm(timerId_, period);
    }

private:
    Task<void> claimWalk(const AccountWalk& walk, milliseconds& period, PassLog& log, bool& current) {
        // The too-fast retries of one walk's speaker.
        SpeakRetries retries;
        for (std::size_t n = 0; current && n < walk.size(); ++n) {
            const AccountStep step = pass_.account(walk[n], &log);
            current = co_await serveUntilDone([&] { return serve(step, period, retries); });
        }
    }

    Task<Served> serve(const AccountStep& step, milliseconds& period, SpeakRetries& retries) {
        {
            // Confined to this block, so the report is gone before the claim below starts to wait.
            const auto out = step.report();
            if (!out) co_return Served::Stale;
            if (!step.online()) {
                out.lastResult(Text(kOfflineText));
                co_return Served::Done;
            }
        }
        if (step.skipOnDownLine()) co_return Served::Done;
        switch (timerId_) {
        case ids::kCoinTimer: period = kCoinPeriod; co_return co_await claimCoins(step, retries);
        case ids::kSalaryTimer: period = kSalaryPeriod; co_return co_await claimSalary(step);
        default: co_return Served::Done;
        }
    }

    Task<Served> claimCoins(const AccountStep& step, SpeakRetries& retries) {
        // Held until this attempt returns, so through the post and the pause after it. A retry
        // lets it go and passes through serve again, which takes a new token and checks anew that
        // the account is online.
        AsyncTokenHolder token = co_await step.take(step.runtime().speakFree);
        if (!token) co_return Served::Stale;
        const auto answer =
            co_await pacedChatPost(pass_, step, chatBody(kCoinCommand, step.name(), kToEverybody, false));
        bool again = false;
        {
            const auto out = step.report();
            if (!out) co_return Served::Stale;
            if (!answer) {
                // With posts that keep failing, the first three attempts update only the time and
                // return Again; the fourth gets false, reports the failure and returns Done, so
                // the walk moves on.
                again = retries.again();
                if (!again) out.lastResult(Text(kCoinFailed)).log(Text(kCoinFailed)).line(kCoinFailed);
                out.time();
                // A failed post is tried again at once, without a pause.
                co_return again ? Served::Again : Served::Done;
            }
            const std::u16string text = stripped(*answer);
            // A too-fast answer uses up the same attempts as a failed post, but its text is shown
            // each time and its retry comes after the pause below. No completion is logged for it.
            if (spokeTooFast(*answer)) {
                again = retries.again();
            } else {
                retries.reset();
                out.log(u"申领金币:完成");
            }
            out.lastResult(text).line(u"申领金币:", text).time();
        }
        const bool paused = co_await pass_.pause(kAfterCoinPost);
        if (!paused) co_return Served::Stale;
        co_return again ? Served::Again : Served::Done;
    }

    Task<Served> claimSalary(const AccountStep& step) {
        // No token and no retry: a failed fetch waits for the next day's pass.
        const auto answer = co_await step.get(pass_.run().salaryPath);
        // Taken after the fetch, because the run may have ended while it was under way.
        const auto out = step.report();
        if (!out) co_return Served::Stale;
        if (answer) {
            const std::u16string text = stripped(*answer);
            out.lastResult(text).log(u"领取工资:完成").line(u"领取工资:", text);
        } else {
            out.lastResult(Text(kSalaryFailed)).log(Text(kSalaryFailed)).line(kSalaryFailed);
        }
        out.time();
        co_return Served::Done;
    }

    const PassContext pass_;
    const int timerId_;
};

}  // namespace

Task<void> claimPass(ClaimArgs args) {
    // A local of this coroutine, so the pass and the members its walks refer to live until run has
    // finished.
    ClaimPass pass(args);
    co_await pass.run();
}

void startClaimPass(EngineContext& context, const RunToken& token, int timerId) {
    context.spawnPass("claim", claimPass(ClaimArgs{.context = &context, .token = token, .timerId = timerId}));
}

}  // namespace tavrel
