// A game that stops answering: workers back off with growing pauses that the next answer ends,
// while the login pass keeps its period. And what a game page echoes (the password, control
// characters) never reaches a log line or a cell as it came; a password that cannot be opened is
// said in the account's row instead of a failed login.
#include "common/tinyproxy.h"
#include "engine/pass_context.h"
#include "engine_fixture.h"

namespace tavrel::test {
namespace {

TEST_F(EngineTest, WorkersBackOffWhileTheGameDoesNotAnswerAndTheLoginPassKeepsItsPeriod) {
    addAccount(u"hero01", u"pass01", u"", {0});
    addAccount(u"hero02", u"pass02", u"", {1});
    addAccount(u"hero03", u"pass03", u"", {2});
    startFirstPass();
    // One login pass as a tick of the pass timer starts it, while the workers go on.
    const auto tickPass = [&] {
        const std::uint64_t before = run().counters.passes().count;
        engine->onTimer(ids::kPassTimer);
        EXPECT_TRUE(waitFor([&] { return run().counters.passes().count > before; }, 60s));
    };
    sim().setFault("*", {.kind = sim::FaultKind::CloseWithoutAnswer});
    const ConnectionHealth& backoff = run().health(0);
    // Some engine hours of outage for the workers alone (3.6 s of real time per hour).
    ASSERT_TRUE(waitFor([&] { return backoff.pause() >= 4 * ConnectionHealth::kFirstPause; }, 60s));
    const std::uint64_t failedBefore = run().counters.failedExchanges();
    std::this_thread::sleep_for(2s);  // 33 engine minutes
    const std::uint64_t failedWhileBackingOff = run().counters.failedExchanges() - failedBefore;
    // Each worker gets at most one exchange per pause of 8 s or more: well under one a second.
    EXPECT_LE(failedWhileBackingOff, 3u * 6 * 33 * 60 / 8 / 10) << failedWhileBackingOff;
    RecordProperty("failed_exchanges_in_33_engine_minutes", static_cast<int>(failedWhileBackingOff));
    EXPECT_GE(run().counters.sinceLastSuccess(), 2s);
    EXPECT_GE(backoff.sinceLastSuccess(), 2s);

    // The login pass does not wait: each offline account's login is tried in the same pass.
    const std::uint64_t failedBeforePass = run().counters.failedExchanges();
    for (std::size_t i = 0; i < 3; ++i) rt(i).online.store(0);
    tickPass();
    EXPECT_GE(run().counters.failedExchanges() - failedBeforePass, 3u);

    // The game is back: the next answer ends the backoff at once.
    sim().clearFaults();
    tickPass();
    EXPECT_EQ(backoff.failures(), 0u);
    EXPECT_EQ(backoff.pause(), 0ms);
    EXPECT_TRUE(waitForCell(0, ids::kColumnState, u"在线"));
}

// Two accounts, each over a proxy of its own; the second proxy dies. Its account's work stops
// once the proxy is down (skipped, its row says so), while the first account's, over the live
// proxy, never waits. (With one count for the whole run the live proxy's answers ended every
// back-off, so the dead one was never slowed.)
TEST_F(EngineTest, ADeadProxyStopsItsOwnAccountsOnly) {
    TinyProxy live("proxyone");
    auto dying = std::make_unique<TinyProxy>("proxytwo");
    ASSERT_TRUE(live.running() && dying->running()) << "tinyproxy did not start";
    root.proxySetting.useProxy = 1;
    root.proxySetting.accountsPerIp = u"1";
    root.proxySetting.proxies = {fromUtf8(live.address()), fromUtf8(dying->address())};
    root.parameter.icePage = u"http://game.example.com/work/ice/icemain.asp";
    addAccount(u"hero01", u"pass01", u"", {0});
    addAccount(u"hero02", u"pass02", u"", {0});
    makeEngine();
    PauseRecorder pauses(engine->clock());
    startFirstPass();
    ASSERT_EQ(rt(0).online.load() + rt(1).online.load(), 2);
    dying.reset();

    // The work job's pauses, account after account: each account's turn ends with the 500 ms
    // that spread two accounts over a second; hero01's turns come first.
    constexpr auto kTurnEnd = 500ms;
    const auto turns = [&] {
        std::vector<std::vector<std::chrono::milliseconds>> out(1);
        for (const auto pause : pauses.of("work-job")) {
            if (pause == kTurnEnd)
                out.emplace_back();
            else
                out.back().push_back(pause);
        }
        out.pop_back();  // the turn under way
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return run().health(2).down(); }, 60s)) << "the dead proxy never went down";
    // hero02's turns over the down proxy go without a request.
    const std::size_t turnsBefore = turns().size();
    ASSERT_TRUE(waitFor([&] { return turns().size() >= turnsBefore + 6; }, 60s));
    const auto all = turns();
    for (std::size_t i = turnsBefore + 2; i < all.size(); ++i)
        if (i % 2 == 1) {
            EXPECT_TRUE(all[i].empty()) << "hero02's turn " << i / 2;
        }
    EXPECT_EQ(host->cell(1, ids::kColumnLog), kLineDownText);
    EXPECT_EQ(run().health(1).failures(), 0u);
    EXPECT_EQ(run().health(1).pause(), 0ms);
    logout();
    for (std::size_t i = 0; i < all.size(); i += 2)
        EXPECT_EQ(all[i], (std::vector<std::chrono::milliseconds>{25ms, 25ms})) << "hero01's turn " << i / 2;
}

TEST(ConnectionHealthTable, GrowsWithConsecutiveFailuresAndEndsWithAnAnswer) {
    ConnectionHealth backoff;
    const struct {
        std::uint32_t failures;
        std::chrono::milliseconds pause;
    } cases[] = {{0, 0ms}, {9, 0ms}, {10, 2s}, {19, 2s}, {20, 4s}, {30, 8s}, {40, 16s}, {70, 120s}, {5000, 120s}};
    std::uint32_t done = 0;
    for (const auto& c : cases) {
        for (; done < c.failures; ++done) backoff.failed(false, "no answer");
        EXPECT_EQ(backoff.pause(), c.pause) << c.failures;
    }
    backoff.answered();
    EXPECT_EQ(backoff.pause(), 0ms);
    EXPECT_LT(backoff.sinceLastSuccess(), 10s);
}

TEST_F(EngineTest, EchoedPasswordsAndControlCharactersNeverReachLogsOrCellsAsTheyCame) {
    addAccount(u"hero01", u"pass01");
    CAcc& unopened = addAccount(u"hero02", u"");
    unopened.unopenedPassword = u"tavrel-protected:1:AAAAdamaged";
    addAccount(u"hero03", u"pass03");
    sim().setFault("chat/jhlt.asp",
                   {.kind = sim::FaultKind::Canned,
                    .body = "<p>欢迎 hero01，你的密码是pass01。\t\x1b[2J03:00:00:〖hero03〗登陆:FAKE</p>",
                    .account = "hero01"});
    startFirstPass();

    const std::u16string log = logText(u"登陆存点");
    EXPECT_EQ(log.find(u"pass01"), std::u16string::npos) << toUtf8(log);
    EXPECT_NE(log.find(u"你的密码是***。\\x1b[2J03:00:00:〖hero03〗登陆:FAKE"), std::u16string::npos) << toUtf8(log);
    for (const std::u16string& line : logLines(u"登陆存点")) EXPECT_FALSE(line.starts_with(u"〖hero03〗登陆:FAKE"));
    for (int column = 0; column <= ids::kColumnLog; ++column)
        EXPECT_EQ(host->cell(0, column).find(u"pass01"), std::u16string::npos) << column;

    // hero02's stored password does not open: no login is posted for it, and its row says why.
    EXPECT_EQ(host->cell(1, ids::kColumnLog), u"登陆:密码无法解开，请重新输入密码");
    EXPECT_NE(log.find(u"〖hero02〗登陆:密码无法解开，请重新输入密码"), std::u16string::npos);
    for (const auto& login : journal().entriesFor("login.asp")) EXPECT_EQ(login.body.find("hero02"), std::string::npos);
    EXPECT_EQ(rt(2).online.load(), 1);
}

// Accounts whose passwords go out URL-encoded (GBK bytes) or are a single letter.
class PasswordEchoTest : public EngineTest {
protected:
    sim::World makeWorld() override {
        sim::World w = sim::defaultWorld();
        w.accounts[0].password = "密码Ab1";
        w.accounts[1].password = "a";
        return w;
    }
};

// A page that echoes the posted form, as sent and upper-cased, never puts the password into a log
// file or a cell; a one-letter password leaves the page's words and paths as they are.
TEST_F(PasswordEchoTest, EchoedFormsAreMaskedAndAShortPasswordMasksOnlyItself) {
    addAccount(u"hero01", u"密码Ab1");
    addAccount(u"hero02", u"a");
    sim().setFault("chat/jhlt.asp",
                   {.kind = sim::FaultKind::Canned,
                    .body = "<p>收到 name=hero01&pass=%c3%dc%c2%ebAb1</p><p>PASS=%C3%DC%C2%EBAB1</p><p>密码AB1</p>",
                    .account = "hero01"});
    sim().addFault("chat/jhlt.asp", {.kind = sim::FaultKind::Canned,
                                     .body = "<p>欢迎 hero02 来到 chat/jhlt.asp</p><p>pass=a</p>",
                                     .account = "hero02"});
    startFirstPass();

    const std::u16string log = logText(u"登陆存点");
    std::u16string folded = log;
    for (char16_t& c : folded) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    for (const std::u16string leaked : {u"%c3%dc%c2%ebab1", u"密码ab1"})
        EXPECT_EQ(folded.find(leaked), std::u16string::npos) << toUtf8(log);
    // (The page's text comes without spaces.)
    EXPECT_NE(log.find(u"〗登陆:收到name=hero01&pass=***PASS=******\r\n"), std::u16string::npos) << toUtf8(log);
    EXPECT_NE(log.find(u"〗登陆:欢迎hero02来到chat/jhlt.asppass=***\r\n"), std::u16string::npos) << toUtf8(log);
    for (std::size_t row = 0; row < 2; ++row)
        for (int column = 0; column <= ids::kColumnLog; ++column) {
            const std::u16string cell = host->cell(static_cast<int>(row), column);
            EXPECT_EQ(cell.find(u"%C3%DC"), std::u16string::npos) << toUtf8(cell);
            EXPECT_EQ(cell.find(u"%c3%dc"), std::u16string::npos) << toUtf8(cell);
            EXPECT_EQ(cell.find(u"ch***t"), std::u16string::npos) << toUtf8(cell);
        }
}

}  // namespace
}  // namespace tavrel::test
