// Later passes: save points, the 502 rule, a dropped account logged in again in the same pass
// (after self-rescue and revive), a failed save point, and ticks that come while a pass runs.
#include <algorithm>
#include <atomic>
#include <new>

#include "engine_fixture.h"

namespace tavrel::test {
namespace {

std::size_t loginsOf(sim::Journal& journal, const std::string& name) {
    const auto posts = journal.entriesFor("login.asp");
    return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [&](const sim::JournalEntry& e) {
        return e.body.rfind("name=" + name + "&", 0) == 0;
    }));
}

class LaterPass : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        addAccount(u"hero01", u"pass01");
        addAccount(u"hero02", u"pass02");
        addAccount(u"hero03", u"pass03");
        root.parameter.selfRescueEnabled = 1;
        root.parameter.reviveEnabled = 1;
        startFirstPass();
    }
};

TEST_F(LaterPass, SavePointsKeepAccountsAndBringDroppedOnesBack) {
    // First pass: every account was offline, so each got self-rescue and revive before its login.
    EXPECT_EQ(countPath("yamen/closeok.asp"), 3u);
    EXPECT_EQ(countPath("yamen/fuhuook.asp"), 3u);
    EXPECT_EQ(journal().entriesFor("yamen/closeok.asp")[0].body, "name=hero01&pass=pass01");

    sim().setFault("chat/savevalue.asp", {.kind = sim::FaultKind::BadGateway, .times = 1});
    game().dropSessions("hero02");
    game().setLocked("hero02", true);  // only a self-rescue lets it log in again
    const std::u16string oldCookie = rt(1).cookie.get();
    host->clear();
    runPass();

    // hero01: the gateway error page counts as present.
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"存点:完成");
    EXPECT_EQ(rt(0).online.load(), 1);
    EXPECT_NE(rt(0).lastResult.get().find(u"502BadGateway"), std::u16string::npos);  // stripped
    EXPECT_EQ(loginsOf(journal(), "hero01"), 1u);

    // hero02: dropped, rescued, revived and logged in again in the same pass with a new cookie.
    EXPECT_EQ(host->cellHistory(1, ids::kColumnLog),
              (std::vector<std::u16string>{u"账号已掉线，稍后将尝试重新登陆", u"尝试掉线自救...", u"尝试账号复活...",
                                           u"登陆:成功"}));
    EXPECT_EQ(host->cellHistory(1, ids::kColumnState), (std::vector<std::u16string>{u"离线", u"在线"}));
    const auto events = host->events();
    std::vector<std::int64_t> colours;
    for (const auto& e : events)
        if (e.kind == HostEvent::Color && e.a == 1) colours.push_back(e.value);
    EXPECT_EQ(colours, (std::vector<std::int64_t>{kDroppedColor, kOnlineColor}));
    EXPECT_EQ(rt(1).online.load(), 1);
    EXPECT_NE(rt(1).cookie.get(), oldCookie);
    EXPECT_EQ(loginsOf(journal(), "hero02"), 2u);
    EXPECT_TRUE(game().isLoggedIn("hero02"));
    EXPECT_EQ(game().account("hero02").selfRescues, 2);
    // The save point's answer (the login-style page) is the account's last result.
    EXPECT_EQ(rt(1).lastResult.get().find(u"保存"), std::u16string::npos);
    EXPECT_FALSE(rt(1).lastResult.get().empty());

    // hero03: an ordinary save point.
    EXPECT_EQ(host->cell(2, ids::kColumnLog), u"存点:完成");
    EXPECT_NE(rt(2).lastResult.get().find(u"保存"), std::u16string::npos);
    EXPECT_EQ(host->cell(2, ids::kColumnTime).size(), 8u);

    // The pass's log: three save points, then hero02's rescue, revive (first walk) and login.
    const auto lines = logLines(u"登陆存点");
    ASSERT_GE(lines.size(), 6u);
    const std::vector<std::u16string> last(lines.end() - 6, lines.end());
    EXPECT_EQ(last[0].rfind(u"〖hero01〗存点:", 0), 0u);
    EXPECT_NE(last[0].find(u"502BadGateway"), std::u16string::npos);  // stripped: no blanks
    EXPECT_EQ(last[1].rfind(u"〖hero02〗存点:", 0), 0u);
    EXPECT_EQ(last[2].rfind(u"〖hero02〗掉线自救:", 0), 0u);
    EXPECT_EQ(last[3].rfind(u"〖hero02〗账号复活:", 0), 0u);
    EXPECT_EQ(last[4].rfind(u"〖hero03〗存点:", 0), 0u);
    EXPECT_EQ(last[5].rfind(u"〖hero02〗登陆:", 0), 0u);
    // Later passes arm nothing.
    for (const auto& e : events) EXPECT_NE(e.kind, HostEvent::Arm);
}

TEST_F(LaterPass, AFailedSavePointLeavesTheAccountOnline) {
    sim().setFault("chat/savevalue.asp", {.kind = sim::FaultKind::CloseMidAnswer, .times = 1});
    host->clear();
    runPass();
    EXPECT_EQ(host->cell(0, ids::kColumnLog), u"存点:连接服务器失败");
    EXPECT_EQ(rt(0).lastResult.get(), u"存点:连接服务器失败");
    EXPECT_EQ(rt(0).online.load(), 1);
    EXPECT_EQ(host->cellHistory(0, ids::kColumnState), std::vector<std::u16string>{});
    EXPECT_EQ(loginsOf(journal(), "hero01"), 1u);
    EXPECT_EQ(countPath("yamen/closeok.asp"), 3u);
    const auto lines = logLines(u"登陆存点");
    EXPECT_NE(std::find(lines.begin(), lines.end(), u"〖hero01〗存点:连接服务器失败"), lines.end());
}

TEST_F(LaterPass, ATickWhilePassRunsIsSkipped) {
    const std::size_t before = countPath("chat/savevalue.asp");
    // The pass lasts three delays; the ticks come after its first request, so two delays of
    // margin remain even on a loaded machine.
    sim().setFault("chat/savevalue.asp", {.kind = sim::FaultKind::None, .delay = 1000ms});
    const std::size_t requests = journal().size();
    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(journal().waitForCount(requests + 1, 10s));
    engine->onTimer(ids::kPassTimer);
    engine->onTimer(ids::kPassTimer);
    ASSERT_TRUE(engine->waitIdle(30s));
    EXPECT_EQ(countPath("chat/savevalue.asp"), before + 3);
    // Once the pass has ended the next tick runs one.
    sim().clearFaults();
    runPass();
    EXPECT_EQ(countPath("chat/savevalue.asp"), before + 6);
}

TEST_F(LaterPass, APassThatDiesByAnExceptionIsToldOnceAndTheNextTickRunsNormally) {
    for (const char* name : {"hero01", "hero02", "hero03"}) game().dropSessions(name);
    // Shared with the hook, which stays with the host after this body (the logout at the
    // fixture's end writes cells too).
    auto armed = std::make_shared<std::atomic<bool>>(true);
    host->setBeforeEvent([armed](const HostEvent& e) {
        if (e.kind == HostEvent::Cell && armed->exchange(false)) throw std::bad_alloc();
    });
    runPass();
    ASSERT_FALSE(armed->load());
    EXPECT_EQ(logLines(u"线程异常"), std::vector<std::u16string>{u"〖login-pass〗线程异常结束:std::bad_alloc"});
    EXPECT_EQ(rt(2).online.load(), 1);  // the pass died at its first account

    // The dead pass gave its slot back: the next tick walks every account and logs them in again.
    runPass();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rt(static_cast<std::size_t>(i)).online.load(), 1) << i;
        EXPECT_EQ(host->cell(i, ids::kColumnState), u"在线") << i;
    }
    EXPECT_TRUE(game().isLoggedIn("hero03"));
    EXPECT_EQ(logLines(u"线程异常").size(), 1u);
}

}  // namespace
}  // namespace tavrel::test
