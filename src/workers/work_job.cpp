#include "workers/work_job.h"

#include <array>
#include <chrono>

#include "engine/address_walks.h"
#include "text/pattern.h"
#include "workers/site_pages.h"

namespace tavrel {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRequestGap{25};
constexpr milliseconds kPassSpread{1000};
constexpr std::u16string_view kWorkForm = u"fmsl=0";
constexpr std::u16string_view kDefaultCommonPath = u"work/ice/jl.asp";

struct WorkKindText {
    std::u16string_view defaultPostPath;
    std::u16string_view rowText;
    std::u16string_view logLabel;
};

constexpr std::array<WorkKindText, kWorkKinds> kKinds = {{
    {u"work/ice/icejl.asp", u"采冰中...", u"采冰:"},
    {u"work/mine/MINEjl.asp", u"采矿中...", u"采矿:"},
    {u"work/famu/famujl.asp", u"伐木中...", u"伐木:"},
    {u"work/tie/tiejl.asp", u"炼铁中...", u"炼铁:"},
}};

// The form action of a page with its spaces removed ("" when none).
std::optional<std::u16string> formAction(const std::u16string& page) {
    static const Pattern action(u"action=[\"]*{[A-Za-z0-9_/\\+\\-]+\\.asp}[\"]*");
    bool found = false;
    std::u16string name = action.find(withoutSpaces(page), 0, 0, &found);
    if (!found) return std::nullopt;
    return name;
}

// The pages the work job talks to, as discovery left them (or the game's defaults).
struct WorkPages {
    std::u16string common;
    std::array<std::u16string, kWorkKinds> post;
};

WorkPages currentPages(const RunState& run) {
    WorkPages pages{.common = std::u16string(kDefaultCommonPath), .post = {}};
    const auto discovered = run.discovered();
    for (std::size_t k = 0; k < kWorkKinds; ++k) {
        const Text* found = discovered ? &discovered->work[k].second : nullptr;
        pages.post[k] = found && !found->empty() ? *found : std::u16string(kKinds[k].defaultPostPath);
    }
    if (discovered && !discovered->work[0].first.empty()) pages.common = discovered->work[0].first;
    return pages;
}

// One account's work forms, kind after kind. False when the run ended.
Task<bool> workAccount(const PassContext& pass, const AccountStep& step, const WorkPages& pages) {
    for (std::size_t k = 0; k < kWorkKinds; ++k) {
        if (step.runtime().taskFlags[k].load() != 1) continue;
        co_await step.send(HttpVerb::Get, pages.common);
        const bool paused = co_await pass.pause(kRequestGap);
        if (!paused) co_return false;
        const auto answer = co_await step.post(pages.post[k], kWorkForm);
        if (answer && answer->find(u"总数") != std::u16string::npos) {
            const std::u16string text = stripped(*answer);
            if (const auto out = step.report())
                out.time()
                    .log(std::u16string(kKinds[k].rowText))
                    .lastResult(text)
                    .append(u"工作", kKinds[k].logLabel, text);
        }
        const bool pausedAfter = co_await pass.pause(kRequestGap);
        if (!pausedAfter) co_return false;
    }
    co_return true;
}

}  // namespace

Task<PageRead> discoverWorkPaths(const PassContext& pass, std::u16string_view entryPageUrl,
                                 DiscoveredPages::WorkPaths& paths) {
    const auto path = pagePath(entryPageUrl);
    if (!path) co_return PageRead::absent;
    const std::u16string directory = pageDirectory(*path);
    if (directory.empty()) co_return PageRead::absent;
    const auto show = co_await siteGet(pass, directory + u"show.asp");
    if (!show) co_return PageRead::failed;
    const auto post = formAction(*show);
    if (!post) co_return PageRead::absent;
    paths.second = pageIn(directory, *post);
    static const Pattern recordLink(u"href=[']*{[A-Za-z0-9_/\\+\\-]+\\.asp}[']*");
    bool found = false;
    const std::u16string record = recordLink.find(withoutSpaces(*show), 0, 0, &found);
    if (!found) co_return PageRead::absent;
    const auto recordPage = co_await siteGet(pass, pageIn(directory, record));
    if (!recordPage) co_return PageRead::failed;
    const auto first = formAction(*recordPage);
    if (!first) co_return PageRead::absent;
    paths.first = pageIn(directory, *first);
    co_return PageRead::found;
}

void startWorkJob(EngineContext& context, const RunToken& token) {
    context.spawnPass("work-job", runWorkJob(context, token));
}

namespace {

// The job over the accounts of one connection (-1: all), pass after pass, each pass a second
// long.
Task<void> workWalk(const PassContext& pass, int connection) {
    RunState& run = pass.run();
    while (run.engineRunning.load() != 0 && pass.current()) {
        // Read again each pass: the discovery may publish after this job began, and live changes
        // add accounts.
        const WorkPages pages = currentPages(run);
        const AccountWalk walk = accountsOn(run, connection);
        // The second is spread over the accounts online now, not over all of them: with most
        // accounts offline the few online ones would otherwise be served many times a second.
        long long online = 0;
        for (const std::size_t i : walk) online += pass.account(i).online() ? 1 : 0;
        // Nobody online: wait instead of spinning.
        if (online == 0) {
            const bool paused = co_await pass.pause(kPassSpread);
            if (!paused) co_return;
            continue;
        }
        const milliseconds perAccount{kPassSpread.count() / online};
        long long served = 0;
        for (const std::size_t i : walk) {
            const AccountStep step = pass.account(i);
            if (!step.online()) continue;
            ++served;
            if (!step.skipOnDownLine()) {
                const bool worked = co_await workAccount(pass, step, pages);
                if (!worked) co_return;
            }
            const bool paused = co_await pass.pause(perAccount);
            if (!paused) co_return;
        }
        // Accounts that went offline during the pass still keep it a second long.
        if (served < online) {
            const bool paused = co_await pass.pause(perAccount * (online - served));
            if (!paused) co_return;
        }
    }
}

}  // namespace

Task<void> runWorkJob(EngineContext& context, RunToken token) {
    const PassContext pass(context, std::move(token), "work-job");
    // Per address: one walk per connection the run's accounts use at its start.
    co_await sideBySide(addressWalks(pass, allAccounts(pass.run())),
                        [&](const AccountWalk& walk) { return workWalk(pass, walkConnection(pass.run(), walk)); });
}

}  // namespace tavrel
