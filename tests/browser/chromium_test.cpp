// End to end with a real headless Chromium against the game simulator (skipped without one).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>

#include "browser/browser_opener.h"
#include "browser/command_line.h"
#include "browser_test_support.h"
#include "settings/records.h"
#include "sim/sim_client.h"
#include "sim/sim_fixture.h"
#include "sim/world.h"
#include "support/utf.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

// Generous: a cold Chromium on a busy machine is slow; a passing run never waits these out.
constexpr HandOverLimits kChromiumLimits{
    .startUp = 300ms, .findPage = 60s, .document = 20s, .loads = 20s, .answer = 20s, .endGrace = 5s};

class ChromiumTest : public sim::SimulatorTest {
protected:
    void SetUp() override {
        program_ = findProgram("chromium");
        if (!program_) GTEST_SKIP() << "no chromium on PATH";
        sim::SimulatorTest::SetUp();
    }

    // A session of the account as the engine would hold it.
    std::string login(const std::string& name = "hero01", const std::string& password = "pass01") {
        sim::SimClient client(port());
        const sim::SimReply reply = client.post("/login.asp", sim::encodeForm({{"name", name}, {"pass", password}}));
        EXPECT_TRUE(game().isLoggedIn(name));
        return reply.cookie();
    }

    HandOverRequest request(const std::string& pageHost, const std::string& cookie) const {
        // Root needs the sandbox off; the test shows no window.
        return {.browserPath = "'" + *program_ + "' --headless --no-sandbox --disable-gpu",
                .chatRoomPage = "http://" + pageHost + ":" + std::to_string(port()) + "/chat/jhlt.asp",
                .cookie = cookie,
                .gameHost = "127.0.0.1"};
    }

    std::vector<sim::JournalEntry> entries(const std::string& path) { return journal().entriesFor(path); }

    std::optional<std::string> program_;
    test::TempFolder temp_;
};

TEST_F(ChromiumTest, HandsTheAccountToTheBrowser) {
    const std::string cookie = login();
    ASSERT_FALSE(cookie.empty());
    // Opened here without close-on-exec: no browser process may hold it.
    const int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(leaky, 0);
    const std::vector<unsigned long> leakyInode = test::socketInodes(::getpid());

    HandOverResult result = handOver(request("127.0.0.1", cookie), kChromiumLimits, -1);
    ::close(leaky);
    ASSERT_EQ(result.outcome, HandOverOutcome::Opened) << result.step;
    const pid_t pid = result.browser->pid();
    EXPECT_FALSE(result.browser->exited());

    // Both loads of the chat room carry the account's cookie; the reloaded page knows its name.
    ASSERT_TRUE(journal().waitUntil(
        [](const std::vector<sim::JournalEntry>& all) {
            return std::any_of(all.begin(), all.end(), [](const sim::JournalEntry& e) {
                return e.path == "chat/probe.asp" && e.target.find("wn=jrzm") != std::string::npos;
            });
        },
        20s));
    const auto rooms = entries("chat/jhlt.asp");
    ASSERT_GE(rooms.size(), 2u);
    for (const auto& e : rooms) EXPECT_EQ(e.header("Cookie"), cookie);
    bool namedProbe = false;
    for (const auto& e : entries("chat/probe.asp")) {
        EXPECT_EQ(e.header("Cookie"), cookie);
        if (e.target.find("wn=jrzm") != std::string::npos) namedProbe = true;
    }
    EXPECT_TRUE(namedProbe);

    // Nothing of the browser listens on TCP, and none of its processes holds this process's
    // socket; its profile is the owner's alone.
    const std::vector<pid_t> group = test::processesInGroup(pid);
    EXPECT_FALSE(group.empty());
    const std::vector<unsigned long> listening = test::listeningTcpInodes();
    for (pid_t member : group) {
        for (unsigned long inode : test::socketInodes(member)) {
            EXPECT_EQ(std::count(listening.begin(), listening.end(), inode), 0) << "listening socket in " << member;
            EXPECT_EQ(std::count(leakyInode.begin(), leakyInode.end(), inode), 0) << "inherited socket in " << member;
        }
    }
    struct stat st {};
    ASSERT_EQ(::stat(result.browser->profile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    result.browser->end(5s);
    EXPECT_TRUE(test::processesInGroup(pid).empty());
    EXPECT_TRUE(temp_.profiles().empty());
}

// A chat room page on another host name than the game host gets the account's cookie there too,
// or the browser would show the login instead of the room.
TEST_F(ChromiumTest, AChatRoomOnAnotherHostGetsTheCookieThereToo) {
    const std::string cookie = login();
    HandOverResult result = handOver(request("localhost", cookie), kChromiumLimits, -1);
    ASSERT_EQ(result.outcome, HandOverOutcome::Opened) << result.step;
    const auto rooms = entries("chat/jhlt.asp");
    ASSERT_GE(rooms.size(), 2u);
    for (const auto& e : rooms) EXPECT_EQ(e.header("Cookie"), cookie);
    result.browser->end(5s);
}

// Through the opener: the browser stays after the run and ends, with its profile, with the opener.
TEST_F(ChromiumTest, OpenedBrowserEndsWithTheOpener) {
    const std::string cookie = login();
    pid_t pid = -1;
    {
        BrowserOpener opener(kChromiumLimits);
        std::promise<HandOverOutcome> done;
        ASSERT_TRUE(opener.open(request("127.0.0.1", cookie), [&](const HandOverResult& r) {
            if (r.browser) pid = r.browser->pid();
            done.set_value(r.outcome);
        }));
        ASSERT_EQ(done.get_future().get(), HandOverOutcome::Opened);
        ASSERT_TRUE(test::eventually([&] { return !opener.running(); }));
        EXPECT_EQ(opener.openBrowsers(), 1u);
        EXPECT_FALSE(test::processesInGroup(pid).empty());
    }
    // Killed processes may take a moment to leave the process table.
    EXPECT_TRUE(test::eventually([&] { return test::processesInGroup(pid).empty(); }));
    EXPECT_TRUE(temp_.profiles().empty());
}

// The demo as a newcomer runs it: the settings scripts/demo writes for this simulator open a demo
// account's chat room under the game's host name, which only the browser path resolves.
TEST_F(ChromiumTest, DemoSettingsOpenAnAccountsChatRoom) {
    const std::filesystem::path demo = temp_.path() / "demo";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string oldConfig = config ? config : "";
    // The demo's password key goes to the test's folder.
    ::setenv("XDG_CONFIG_HOME", (temp_.path() / "config").c_str(), 1);
    const std::string command = std::string("'") + TAVREL_DEMO_SETTINGS + "' '" + demo.string() + "' --port " +
                                std::to_string(port()) + " >/dev/null";
    const int made = std::system(command.c_str());
    CTavrelData root;
    root.settingsFolder = demo;
    root.loadSettings();
    if (config)
        ::setenv("XDG_CONFIG_HOME", oldConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(made, 0) << command;

    const std::string browserPath = toUtf8(root.parameter.browserPath);
    EXPECT_NE(browserPath.find("--host-resolver-rules"), std::string::npos) << browserPath;
    EXPECT_EQ(browserPath.find("--no-sandbox") != std::string::npos, ::geteuid() == 0) << browserPath;
    const std::string loginPage = toUtf8(root.parameter.loginPage);
    ASSERT_TRUE(loginPage.starts_with("http://")) << loginPage;
    const std::string gameHost = loginPage.substr(7, loginPage.find('/', 7) - 7);
    ASSERT_NE(gameHost, "127.0.0.1");

    const sim::World world = sim::defaultWorld();
    const sim::AccountSetup& account = world.accounts.at(2);
    ASSERT_EQ(toUtf8(root.accounts.at(2).name), account.name);
    const std::string cookie = login(account.name, account.password);
    // Headless only for the test: the words after the demo's browser path.
    HandOverResult result = handOver({.browserPath = browserPath + " --headless --disable-gpu",
                                      .chatRoomPage = toUtf8(root.parameter.chatRoomPage),
                                      .cookie = cookie,
                                      .gameHost = gameHost},
                                     kChromiumLimits, -1);
    ASSERT_EQ(result.outcome, HandOverOutcome::Opened) << result.step;
    ASSERT_TRUE(journal().waitUntil(
        [](const std::vector<sim::JournalEntry>& all) {
            return std::any_of(all.begin(), all.end(), [](const sim::JournalEntry& e) {
                return e.path == "chat/probe.asp" && e.target.find("wn=jrzm") != std::string::npos;
            });
        },
        20s));
    // The room as that account: under the game's name, with its cookie.
    const auto rooms = entries("chat/jhlt.asp");
    ASSERT_GE(rooms.size(), 2u);
    for (const auto& e : rooms) {
        EXPECT_EQ(e.header("Host"), gameHost);
        EXPECT_EQ(e.header("Cookie"), cookie);
    }
    result.browser->end(5s);
}

}  // namespace
}  // namespace tavrel
