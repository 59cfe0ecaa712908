#include "workers/task_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine/address_walks.h"
#include "engine/pass_context.h"
#include "net/url_path.h"
#include "text/pattern.h"
#include "workers/chat_post.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr std::u16string_view kConnectFailed = u"连接服务器失败";
constexpr milliseconds kAfterRepetition{200};
// A hand-edited file may hold 0 or less; rounds never follow each other faster than this.
constexpr milliseconds kShortestRound{1000};

// A speak token held past its step, with the account it lives in: a removed account's runtime
// stays while its token is held.
struct HeldToken {
    std::shared_ptr<AccountRuntime> account;
    AsyncTokenHolder token;  // given back before the account is let go
};

constexpr int kRefreshNode = 0;
constexpr int kSpeakNode = 1;

// The task's typed values from the run's plan; a task the plan does not hold (same id, other
// nodes) is read once here.
TaskPlan taskPlanOf(const RunPlan& plan, const CTask& task) {
    const TaskPlan* known = plan.task(task.id);
    if (known && known->nodes.size() == task.nodes.size()) return *known;
    return makeTaskPlan(task);
}

class TaskRun {
public:
    explicit TaskRun(const TaskRunArgs& args)
        : pass_(*args.context, args.token, "user-task"),
          task_(args.task),
          plan_(taskPlanOf(pass_.settings(), task_)),
          label_(task_.name + u":"),
          done_(task_.name + u":完成"),
          failed_(task_.name + u":" + Text(kConnectFailed)),
          round_(std::max(plan_.roundInterval, kShortestRound)) {}

    Task<void> run() {
        // Per address: one walk per connection the run's accounts use at its start.
        co_await sideBySide(addressWalks(pass_, allAccounts(pass_.run())), [this](const AccountWalk& members) {
            return rounds(walkConnection(pass_.run(), members));
        });
    }

private:
    // The task's rounds over its participants on one connection (-1: every connection).
    Task<void> rounds(int connection) {
        while (pass_.current() && pass_.run().engineRunning.load() == 1) {
            const AccountWalk walk = participants(connection);
            PassLog log;
            bool current = true;
            for (std::size_t n = 0; current && n < task_.nodes.size(); ++n)
                current = co_await playNode(task_.nodes[n], plan_.nodes[n], walk, log);
            // A round cut short by the logout still records the requests it made.
            if (pass_.current() || !log.text().empty()) pass_.log().append(task_.name, log.text());
            if (!current) co_return;
            const bool paused = co_await pass_.pause(round_);
            if (!paused) co_return;
        }
    }

    // The participants of this round on one connection (-1: every connection), read again every
    // round, as live changes may add accounts or change their tasks; an account that names the
    // task twice takes part once.
    AccountWalk participants(int connection) const {
        AccountWalk chosen;
        const RunState& run = pass_.run();
        for (const std::size_t i : accountsOn(run, connection)) {
            const std::vector<int>& ids = run.settingsOf(i).taskIds;
            if (std::find(ids.begin(), ids.end(), task_.id) != ids.end()) chosen.push_back(i);
        }
        return chosen;
    }

    // One node, all its repetitions. False when the run has ended.
    Task<bool> playNode(const CNode& node, const NodePlan& typed, const AccountWalk& walk, PassLog& log) {
        if (node.type != kRefreshNode && node.type != kSpeakNode) co_return true;
        std::u16string path;  // an unusable URL leaves it empty: the site root is fetched
        if (node.type == kRefreshNode) splitUrlPath(node.content, path);
        const int repetitions = typed.count;
        const milliseconds interval = typed.interval;
        const std::u16string target = urlEncode(node.target);
        for (int r = 0; r < repetitions; ++r) {
            SpeakRetries retries;
            // The speak tokens this repetition took, held across the node's interval.
            std::vector<HeldToken> held;
            for (const std::size_t i : walk) {
                const AccountStep step = pass_.account(i, &log);
                const bool current = co_await serveUntilDone([&] {
                    return node.type == kRefreshNode ? refresh(step, path) : speak(step, node, target, retries, held);
                });
                if (!current) co_return false;
            }
            const bool paused = co_await pass_.pause(interval);
            if (!paused) co_return false;
            held.clear();
            const bool pausedAfter = co_await pass_.pause(kAfterRepetition);
            if (!pausedAfter) co_return false;
        }
        co_return true;
    }

    // An offline participant gets the offline text and no request; an online one its time cell,
    // and then nothing is returned: the step goes on.
    std::optional<Served> offlineOrTime(const AccountStep& step) const {
        if (step.online() && step.skipOnDownLine()) return Served::Done;
        const auto out = step.report();
        if (!out) return Served::Stale;
        if (!step.online()) {
            out.lastResult(Text(kOfflineText));
            return Served::Done;
        }
        out.time();
        return std::nullopt;
    }

    Task<Served> refresh(const AccountStep& step, const std::u16string& path) const {
        if (const auto ended = offlineOrTime(step)) co_return *ended;
        const auto answer = co_await step.get(path);
        const auto out = step.report();
        if (!out) co_return Served::Stale;
        if (answer) {
            const std::u16string text = stripped(*answer);
            out.lastResult(text).line(label_, text).log(done_);
        } else {
            out.lastResult(u"").line(label_, kConnectFailed).log(failed_);
        }
        co_return Served::Done;
    }

    Task<Served> speak(const AccountStep& step, const CNode& node, const std::u16string& target, SpeakRetries& retries,
                       std::vector<HeldToken>& held) const {
        if (const auto ended = offlineOrTime(step)) co_return *ended;
        AsyncTokenHolder token = co_await step.take(step.runtime().speakFree);
        if (!token) co_return Served::Stale;
        const auto answer =
            co_await pacedChatPost(pass_, step, chatBody(node.content, step.name(), target, node.bold != 0));
        const auto out = step.report();
        if (!out) co_return Served::Stale;
        if (answer) {
            const std::u16string text = stripped(*answer);
            bool again = false;
            if (spokeTooFast(*answer)) {
                again = retries.again();
            } else {
                retries.reset();
                out.log(done_);
            }
            out.lastResult(text).line(label_, text);
            // Another attempt gives the token back first, as any other speaker would.
            if (again) co_return Served::Again;
        } else {
            if (retries.again()) co_return Served::Again;
            out.lastResult(u"").line(label_, kConnectFailed).log(failed_);
        }
        held.push_back({step.pinned(), std::move(token)});
        co_return Served::Done;
    }

    const PassContext pass_;
    const CTask task_;
    const TaskPlan plan_;
    const Text label_, done_, failed_;
    const milliseconds round_;
};

}  // namespace

Task<void> taskPass(TaskRunArgs args) {
    TaskRun run(args);
    co_await run.run();
}

void startTaskPass(EngineContext& context, const RunToken& token, const CTask& task) {
    context.spawnPass("user-task", taskPass(TaskRunArgs{.context = &context, .token = token, .task = task}));
}

}  // namespace tavrel
