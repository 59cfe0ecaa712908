#include "workers/claim_thread.h"

#include <chrono>

#include "engine/control_ids.h"
#include "engine/pass_context.h"
#include "text/pattern.h"
#include "workers/chat_post.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kNobodyOnlinePeriod{196'000};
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
    explicit ClaimPass(const ClaimArgs& args) : pass_(*args.context, args.token), timerId_(args.timerId) {}

    void run() {
        EngineContext& context = pass_.engine();
        {
            // First, so that no second pass of this kind starts while this one walks.
            const auto scope = pass_.scope();
            if (!scope) return;
            context.timers.kill(timerId_);
        }
        milliseconds period = kNobodyOnlinePeriod;
        PassLog log;
        bool current = true;
        const std::size_t count = pass_.run().accountCount();
        for (std::size_t i = 0; current && i < count; ++i) {
            const AccountStep step = pass_.account(i, &log);
            current = serveUntilDone([&] { return serve(step, period); });
        }
        const auto scope = pass_.scope();
        // A pass that outlived its run writes nothing and re-arms nothing.
        if (scope) context.log.append(u"工资金币", log.text());
        if (scope) context.timers.arm(timerId_, period);
    }

private:
    Served serve(const AccountStep& step, milliseconds& period) {
        {
            const auto out = step.report();
            if (!out) return Served::Stale;
            if (!step.online()) {
                out.lastResult(Text(kOfflineText));
                return Served::Done;
            }
        }
        switch (timerId_) {
        case ids::kCoinTimer: period = kCoinPeriod; return claimCoins(step);
        case ids::kSalaryTimer: period = kSalaryPeriod; return claimSalary(step);
        default: return Served::Done;
        }
    }

    Served claimCoins(const AccountStep& step) {
        TokenHolder token = pass_.take(step.runtime().speakFree);
        if (!token) return Served::Stale;
        const auto answer = pacedChatPost(pass_, step, chatBody(kCoinCommand, step.name(), kToEverybody, false));
        bool again = false;
        {
            const auto out = step.report();
            if (!out) return Served::Stale;
            if (!answer) {
                again = retries_.again();
                if (!again) out.lastResult(Text(kCoinFailed)).log(Text(kCoinFailed)).line(kCoinFailed);
                out.time();
                // A failed post is tried again at once, without a pause.
                return again ? Served::Again : Served::Done;
            }
            const std::u16string text = stripped(*answer);
            if (spokeTooFast(*answer)) {
                again = retries_.again();
            } else {
                retries_.reset();
                out.log(u"申领金币:完成");
            }
            out.lastResult(text).line(u"申领金币:", text).time();
        }
        if (!pass_.pause(kAfterCoinPost)) return Served::Stale;
        return again ? Served::Again : Served::Done;
    }

    Served claimSalary(const AccountStep& step) {
        // No token and no retry: a failed fetch waits for the next day's pass.
        const auto answer = step.get(pass_.run().salaryPath);
        const auto out = step.report();
        if (!out) return Served::Stale;
        if (answer) {
            const std::u16string text = stripped(*answer);
            out.lastResult(text).log(u"领取工资:完成").line(u"领取工资:", text);
        } else {
            out.lastResult(Text(kSalaryFailed)).log(Text(kSalaryFailed)).line(kSalaryFailed);
        }
        out.time();
        return Served::Done;
    }

    const PassContext pass_;
    const int timerId_;
    SpeakRetries retries_;
};

}  // namespace

void claimThread(const ClaimArgs& args) { ClaimPass(args).run(); }

void startClaimThread(EngineContext& context, const RunToken& token, int timerId) {
    context.startEngineThread(
        "claim", ThreadPriority::Normal,
        [args = ClaimArgs{.context = &context, .token = token, .timerId = timerId}] { claimThread(args); });
}

}  // namespace tavrel
