// Second walk of a pass: login post, chat-room check, after-login chat line, room switch, and
// after the first verified login of a run the job page discovery.
#include "engine/chat_pacer.h"
#include "engine/live_change.h"
#include "engine/failover.h"
#include "engine/job_workers.h"
#include "engine/login_pass.h"
#include "engine/presence_step.h"
#include "text/pattern.h"

namespace tavrel {
namespace {

constexpr std::u16string_view kConnectFailed = u"登陆:连接服务器失败";
constexpr std::u16string_view kPasswordUnopened = u"登陆:密码无法解开，请重新输入密码";

enum class Outcome { LoggedIn, NotLoggedIn, Stale };

// Login post with cookie capture, then the chat-room page.
Task<Outcome> logIn(const PassContext& pass, const AccountStep& step) {
    RunState& run = pass.run();
    if (const auto out = step.report()) {
        out.time();
        // A stored password that no longer opens (damaged, or another user's key) is said as such
        // instead of posting an empty one and calling it a failed login.
        if (step.account().password.empty() && !step.account().unopenedPassword.empty()) {
            out.log(std::u16string(kPasswordUnopened)).line(kPasswordUnopened).color(kDroppedColor);
            noteFailure(step, run, FailureKind::Login, kPasswordUnopened, run.loginActionPath);
            co_return Outcome::NotLoggedIn;
        }
    } else {
        co_return Outcome::Stale;
    }
    // From the post to the verdict the logout waits for this login; one that the game took but
    // that the ended run cannot verify any more is left to the logout's exit request.
    struct UnderWay {
        RunState& run;
        const AccountStep& step;
        bool cookie = false;
        UnderWay(RunState& r, const AccountStep& s) : run(r), step(s) { run.loginsUnderWay.begin(); }
        ~UnderWay() {
            if (cookie && !step.current()) step.runtime().loggedInLate.store(1);
            run.loginsUnderWay.end();
        }
    } underWay(run, step);
    std::u16string captured;
    // The run's end does not cut the post short: the game may take it anyway.
    const bool posted = co_await pass.exchangeToTheEnd({.verb = HttpVerb::Post,
                                                        .path = run.loginActionPath,
                                                        .body = loginBody(step.account()),
                                                        .group = step.group(),
                                                        .connection = step.connection()},
                                                       &captured);
    if (posted && !captured.empty() && !pass.current()) {
        step.runtime().cookie.set(captured);
        underWay.cookie = true;
    }
    {
        const auto out = step.report();
        if (!out) co_return Outcome::Stale;
        if (!posted) {
            out.log(std::u16string(kConnectFailed)).line(kConnectFailed);
            noteFailure(step, run, FailureKind::Connect, kConnectFailed, run.loginActionPath);
            co_return Outcome::NotLoggedIn;
        }
        if (captured.empty()) {
            out.log(u"获取Cookie失败");
            noteFailure(step, run, FailureKind::Cookie, u"获取Cookie失败", run.loginActionPath);
            co_return Outcome::NotLoggedIn;
        }
        step.runtime().cookie.set(captured);
        run.siteCookie.set(captured);
        underWay.cookie = true;
    }
    auto answer = co_await step.get(run.chatRoomPath);
    const auto out = step.report();
    if (!out) co_return Outcome::Stale;
    if (!answer) {
        out.log(std::u16string(kConnectFailed)).line(kConnectFailed);
        noteFailure(step, run, FailureKind::Connect, kConnectFailed, run.chatRoomPath);
        co_return Outcome::NotLoggedIn;
    }
    const std::u16string text = stripped(std::move(*answer));
    if (contains(text, u"online.asp")) {
        out.state(u"在线").log(u"登陆:成功").line(u"登陆:", text);
        step.runtime().online.store(1);
        underWay.cookie = false;  // online: the logout logs it out anyway
        noteLogin(step);
        out.color(kOnlineColor);
        co_return Outcome::LoggedIn;
    }
    out.log(u"登陆:失败，请检查账号信息").line(u"登陆:", text).color(kDroppedColor);
    noteFailure(step, run, FailureKind::Login, u"登陆:失败，请检查账号信息", run.chatRoomPath, text);
    co_return Outcome::NotLoggedIn;
}

// The after-login chat line, to everybody in the fixed colours, right after the verified login.
// It does not wait for the account's pacer: the walk would hold up every later account's login
// for it. Only a success is logged.
Task<bool> afterLoginLine(const PassContext& pass, const AccountStep& step) {
    const auto answer = co_await chatPost(
        step, chatBody(pass.settings().parameter.afterLoginCommand, step.name(), kToEverybody, false));
    const auto out = step.report();
    if (!out) co_return false;
    if (answer) out.line(u"发言:", stripped(*answer));
    co_return true;
}

// Finds the account's room on the room list and switches to it.
Task<bool> switchRoom(const AccountStep& step, PassState& state) {
    const auto list = co_await step.get(u"chat/selectchatroom.asp");
    std::u16string roomLink;
    {
        const auto out = step.report();
        if (!out) co_return false;
        if (!list) {
            out.log(u"获取房间位置:连接服务器失败").line(u"获取房间位置:连接服务器失败");
        } else {
            // The room name goes into the pattern as it stands.
            if (state.roomLinkRoom != step.account().room || !state.roomLink.ok()) {
                state.roomLink.parse(u"{changeroom\\.asp\\?roomsn=[0-9]+&chatroomname=" + step.account().room + u"}");
                state.roomLinkRoom = step.account().room;
            }
            bool found = false;
            roomLink = state.roomLink.find(*list, 0, 0, &found);
            if (found && !roomLink.empty()) {
                out.log(u"获取房间位置:成功").line(u"获取房间位置:成功");
            } else {
                roomLink.clear();
                out.log(u"获取房间位置:失败,放弃切换房间").line(u"获取房间位置:失败,放弃切换房间");
            }
        }
        if (roomLink.empty()) co_return true;
        out.time();
    }
    auto answer = co_await step.get(u"chat/" + roomLink);
    const auto out = step.report();
    if (!out) co_return false;
    if (answer) {
        out.log(u"切换房间:完成").line(u"切换房间:", stripped(std::move(*answer)));
    } else {
        out.log(u"切换房间:连接服务器失败").line(u"切换房间:连接服务器失败");
    }
    co_return true;
}

}  // namespace

Task<bool> loginStep(const PassContext& pass, std::size_t i, PassState& state) {
    const AccountStep step = pass.account(i, &state.log);
    if (step.online() || step.held()) co_return true;
    routeLogin(step);
    if (step.skipOnDownLine()) co_return true;
    const Outcome outcome = co_await logIn(pass, step);
    switch (outcome) {
    case Outcome::Stale: co_return false;
    case Outcome::NotLoggedIn: co_return true;
    case Outcome::LoggedIn: break;
    }
    // Paused or removed while its login was under way (or paused and let back in, which left
    // the row to the hold): out again at once; a resumed account logs in at the next pass.
    if (!step.ownsRow()) {
        co_await leaveRun(pass.engine(), pass.token(), i, step.pinned());
        co_return pass.current();
    }
    if (pass.settings().parameter.afterLoginCommandEnabled != 0) {
        const bool current = co_await afterLoginLine(pass, step);
        if (!current) co_return false;
    }
    if (!step.account().room.empty()) {
        const bool current = co_await switchRoom(step, state);
        if (!current) co_return false;
    }
    RunState& run = pass.run();
    // Once per run, in this pass, right after the first verified login.
    if (run.farmPagesDiscovered.exchange(1) == 0) {
        if (!pass.current()) co_return false;
        state.discoveryRan = true;
        if (const auto& discover = pass.engine().options.launchers.discoverJobPages)
            co_await discover(pass.engine(), pass.token(), chosenJobs(run, state.anyTaskFlags));
    }
    co_return true;
}

Task<bool> discoverMissing(const PassContext& pass, PassState& state) {
    RunState& run = pass.run();
    const auto& discover = pass.engine().options.launchers.discoverJobPages;
    // Only after the run's own discovery published (it may still be under way in another pass),
    // and only for pages it could not read, while the run has looks left.
    if (!discover || state.discoveryRan || run.farmPagesDiscovered.load() == 0) co_return true;
    if (const auto published = run.discovered(); !published || !published->lookAgain()) co_return true;
    JobFlags flags{};
    bool anyOnline = false;
    for (std::size_t i = 0; i < run.accountCount(); ++i) {
        const AccountRuntime& account = run.account(i);
        anyOnline = anyOnline || account.online.load() != 0;
        for (std::size_t k = 0; k < flags.size(); ++k) flags[k] |= account.taskFlags[k].load() != 0 ? 1 : 0;
    }
    // The pages are read with the site cookie: without anybody logged in they would fail anyway.
    if (!anyOnline) co_return true;
    state.discoveryRan = true;
    co_await discover(pass.engine(), pass.token(), flags);
    co_return pass.current();
}

}  // namespace tavrel
