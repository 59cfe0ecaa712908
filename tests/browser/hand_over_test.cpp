// The hand-over's protocol steps, limits and failures against the fake browser program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <map>

#include "browser/hand_over.h"
#include "browser_test_support.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Long enough never to run out in a passing run on a busy machine.
constexpr HandOverLimits kRoomy{
    .startUp = 300ms, .findPage = 20s, .document = 10s, .loads = 10s, .answer = 10s, .endGrace = 2s};
// Short, for the runs that are meant to run out.
constexpr HandOverLimits kQuick{
    .startUp = 50ms, .findPage = 400ms, .document = 1s, .loads = 1s, .answer = 1s, .endGrace = 500ms};

class HandOverTest : public ::testing::Test {
protected:
    HandOverRequest request(const std::string& options = "") const {
        return {.browserPath = test::fakeBrowser(record(), options),
                .chatRoomPage = "http://game.tavrel.test/chat/jhlt.asp",
                .cookie = "ASPSESSIONIDQQ=ABCDEF; SECOND=2",
                .gameHost = "game.tavrel.test"};
    }
    std::filesystem::path record() const { return temp_.path() / "record.jsonl"; }
    std::vector<std::string> methods() const {
        std::vector<std::string> names;
        for (const json& c : test::recordedCommands(record())) names.push_back(c.value("method", ""));
        return names;
    }
    json started() const {
        for (const json& line : test::readRecord(record()))
            if (line.contains("started")) return line;
        return json();
    }

    test::TempFolder temp_;
};

TEST_F(HandOverTest, StepsInOrderAndTheBrowserKeepsRunning) {
    // Opened here without close-on-exec: the browser must not get it.
    const int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(leaky, 0);
    HandOverResult result = handOver(request("--user-option"), kRoomy, -1);
    ::close(leaky);
    ASSERT_EQ(result.outcome, HandOverOutcome::Opened) << result.step;
    ASSERT_TRUE(result.browser);

    EXPECT_EQ(methods(), (std::vector<std::string>{"Target.getTargets", "Target.attachToTarget", "Page.enable",
                                                   "Network.setCookie", "Network.setCookie", "Page.navigate",
                                                   "Runtime.evaluate", "Runtime.callFunctionOn", "Page.reload",
                                                   "Page.bringToFront", "Target.detachFromTarget"}));
    const std::vector<json> commands = test::recordedCommands(record());
    EXPECT_EQ(commands[1]["params"]["targetId"], "PAGE1");
    for (std::size_t i = 2; i < commands.size(); ++i) EXPECT_EQ(commands[i]["sessionId"], "FAKESESSION") << i;
    EXPECT_EQ(
        commands[3]["params"],
        (json{{"name", "ASPSESSIONIDQQ"}, {"value", "ABCDEF"}, {"url", "http://game.tavrel.test/"}, {"path", "/"}}));
    EXPECT_EQ(commands[4]["params"]["name"], "SECOND");
    EXPECT_EQ(commands[5]["params"], (json{{"url", "http://game.tavrel.test/chat/jhlt.asp"}}));
    // The name is an argument of a fixed function, never part of script text.
    EXPECT_EQ(commands[7]["params"]["arguments"], json::parse(R"([{"value":"jrzm"}])"));
    EXPECT_EQ(commands[7]["params"]["objectId"], "WINDOW1");
    EXPECT_EQ(commands[7]["params"]["functionDeclaration"].get<std::string>().find("jrzm"), std::string::npos);

    // The command line: the configured words first, then the hand-over's own.
    const json info = started();
    const std::vector<std::string> args = info["started"];
    const std::string profile = result.browser->profile().string();
    EXPECT_EQ(args, (std::vector<std::string>{"--record=" + record().string(), "--user-option",
                                              "--remote-debugging-pipe", "--user-data-dir=" + profile, "--no-first-run",
                                              "--no-default-browser-check", "about:blank"}));
    // A session of its own; only the pipe and /dev/null open.
    EXPECT_EQ(info["pid"], result.browser->pid());
    EXPECT_EQ(info["sid"], result.browser->pid());
    EXPECT_EQ(info["pgid"], result.browser->pid());
    std::map<int, std::string> fds;
    for (const json& fd : info["fds"]) fds[fd["fd"]] = fd["target"];
    ASSERT_EQ(fds.size(), 5u) << info["fds"].dump();
    for (int fd : {0, 1, 2}) EXPECT_EQ(fds[fd], "/dev/null");
    for (int fd : {3, 4}) EXPECT_EQ(fds[fd].rfind("pipe:", 0), 0u) << fds[fd];
    // The private profile: in the temporary folder, owner only.
    struct stat st {};
    ASSERT_EQ(::stat(profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(std::filesystem::path(profile).parent_path(), temp_.path());

    EXPECT_FALSE(result.browser->exited());
    const pid_t pid = result.browser->pid();
    result.browser->end(2s);
    EXPECT_TRUE(test::processesInGroup(pid).empty());
    EXPECT_TRUE(temp_.profiles().empty());
}

// A chat room on another host gets the account's cookie there too; the same host, in another
// case, only once.
TEST_F(HandOverTest, ChatRoomOnAnotherHostGetsTheCookieThereToo) {
    HandOverRequest r = request();
    r.chatRoomPage = "http://user@Chat.tavrel.test:8080/chat/jhlt.asp";
    ASSERT_EQ(handOver(r, kRoomy, -1).outcome, HandOverOutcome::Opened);
    std::vector<std::string> cookies;
    for (const json& c : test::recordedCommands(record()))
        if (c.value("method", "") == "Network.setCookie")
            cookies.push_back(c["params"]["name"].get<std::string>() + " " + c["params"]["url"].get<std::string>());
    EXPECT_EQ(cookies,
              (std::vector<std::string>{"ASPSESSIONIDQQ http://game.tavrel.test/", "SECOND http://game.tavrel.test/",
                                        "ASPSESSIONIDQQ http://Chat.tavrel.test/", "SECOND http://Chat.tavrel.test/"}));

    std::filesystem::remove(record());
    r = request();
    r.chatRoomPage = "http://GAME.tavrel.test/chat/jhlt.asp";
    ASSERT_EQ(handOver(r, kRoomy, -1).outcome, HandOverOutcome::Opened);
    const auto names = methods();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Network.setCookie"), 2);
}

TEST(UrlHost, HostWithoutUserAndPort) {
    EXPECT_EQ(urlHost("http://chat.example.com/chat/jhlt.asp"), "chat.example.com");
    EXPECT_EQ(urlHost("HTTP://a:b@chat.example.com:81?x"), "chat.example.com");
    EXPECT_EQ(urlHost("http://chat.example.com"), "chat.example.com");
    EXPECT_EQ(urlHost("https://chat.example.com/"), "");
}

TEST_F(HandOverTest, NoCookieTextStillShowsThePage) {
    HandOverRequest r = request();
    r.cookie = "";
    HandOverResult result = handOver(r, kRoomy, -1);
    ASSERT_EQ(result.outcome, HandOverOutcome::Opened) << result.step;
    const std::vector<std::string> names = methods();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Network.setCookie"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Page.reload"), 1);
}

// Both loads share one budget; a load that outlasts it is no failure.
TEST_F(HandOverTest, SlowLoadsShareOneBudget) {
    struct Case {
        const char* options;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds below;
    };
    const HandOverLimits limits{.startUp = 300ms, .findPage = 20s, .document = 10s, .loads = 2s, .answer = 10s};
    const Case cases[] = {
        // The first load takes 1.5 s; the second never ends and is waited for only the 0.5 s left.
        {"--load-ms=1500 --reload-ms=-1", 2000ms, 3400ms},
        // Neither load ends.
        {"--load-ms=-1", 2000ms, 3400ms},
        // Quick loads are not waited for longer than they take.
        {"--load-ms=10", 0ms, 1900ms},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(record());
        const auto before = Clock::now();
        HandOverResult result = handOver(request(c.options), limits, -1);
        const auto took = Clock::now() - before;
        EXPECT_EQ(result.outcome, HandOverOutcome::Opened) << c.options << " " << result.step;
        EXPECT_GE(took, c.atLeast) << c.options;
        EXPECT_LT(took, c.below) << c.options;
        EXPECT_EQ(methods().back(), "Target.detachFromTarget") << c.options;
    }
}

TEST_F(HandOverTest, FailuresEndTheBrowserAndRemoveItsProfile) {
    struct Case {
        std::string browserPath;  // "" stands for the fake browser with `options`
        std::string options;
        std::string step;
        bool starts;  // a process is started
        bool timesOut = false;  // fails by a limit, so the quick limits keep it short
    };
    const std::string notExecutable = (temp_.path() / "plain-file").string();
    std::ofstream(notExecutable) << "not a program\n";
    const Case cases[] = {
        {"/nonexistent/browser", "", "start", false},
        {"no-such-browser-program --x", "", "program", false},
        {"'unclosed", "", "program", false},
        {notExecutable, "", "start", false},
        {temp_.path().string(), "", "start", false},
        {"/bin/sh -c 'sleep 30'", "", "page", true, true},
        {"", "--silent", "page", true, true},
        {"", "--no-page", "page", true, true},
        {"", "--refuse=Target.getTargets", "page", true, true},  // asks again until the limit
        {"", "--exit-at=Target.getTargets", "page", true},
        {"", "--refuse=Target.attachToTarget", "attach", true},
        {"", "--refuse=Page.enable", "page events", true},
        {"", "--refuse=Network.setCookie", "cookie", true},
        {"", "--exit-at=Page.navigate", "navigate", true},
        {"", "--refuse=Runtime.callFunctionOn", "window name", true},
        {"", "--refuse=Page.reload", "reload", true},
        {"", "--exit-at=Page.bringToFront", "front", true},
        // Deaf to SIGTERM, with a helper process: both go.
        {"", "--silent --ignore-term --child", "page", true, true},
    };
    // A refused or broken step fails at once; the limits only have to outlast a loaded machine.
    HandOverLimits patient = kQuick;
    patient.findPage = patient.document = patient.loads = patient.answer = 30s;
    // A browser given up by a limit must have run long enough to record its process first.
    HandOverLimits quick = kQuick;
    quick.findPage = 1500ms;
    for (const Case& c : cases) {
        std::filesystem::remove(record());
        HandOverRequest r = request(c.options);
        if (!c.browserPath.empty()) r.browserPath = c.browserPath;
        HandOverResult result = handOver(r, c.timesOut ? quick : patient, -1);
        EXPECT_EQ(result.outcome, HandOverOutcome::Failed) << c.browserPath << c.options;
        EXPECT_EQ(result.step, c.step) << c.browserPath << c.options;
        EXPECT_FALSE(result.browser);
        EXPECT_TRUE(temp_.profiles().empty()) << c.browserPath << c.options;
        if (!c.starts) {
            EXPECT_FALSE(std::filesystem::exists(record())) << c.browserPath << " fails before any browser runs";
        }
        if (c.browserPath.empty()) {
            const json info = started();
            ASSERT_TRUE(info.is_object()) << c.options;
            const pid_t pid = info["pid"].get<pid_t>();
            EXPECT_TRUE(test::eventually([&] { return test::processesInGroup(pid).empty(); })) << c.options;
        }
    }
}

// A browser that never speaks is given up after the start-up and page limits, not before.
TEST_F(HandOverTest, SilentBrowserIsGivenUpAfterTheLimits) {
    const auto before = Clock::now();
    HandOverResult result = handOver(request("--silent"), kQuick, -1);
    const auto took = Clock::now() - before;
    EXPECT_EQ(result.step, "page");
    EXPECT_GE(took, kQuick.startUp + kQuick.findPage);
}

TEST_F(HandOverTest, RefusedBeforeAnyProcessStarts) {
    struct Case {
        std::string chatRoomPage;
        std::string gameHost;
        std::string step;
    };
    const Case cases[] = {
        {"https://game.tavrel.test/chat/jhlt.asp", "game.tavrel.test", "chat room page"},
        {"file:///etc/passwd", "game.tavrel.test", "chat room page"},
        {"javascript:alert(document.cookie)", "game.tavrel.test", "chat room page"},
        {"", "game.tavrel.test", "chat room page"},
        {"http://game.tavrel.test/chat/jhlt.asp", "", "game host"},
        {"http://game.tavrel.test/chat/jhlt.asp", "evil.test/x", "game host"},
    };
    for (const Case& c : cases) {
        HandOverRequest r = request();
        r.chatRoomPage = c.chatRoomPage;
        r.gameHost = c.gameHost;
        HandOverResult result = handOver(r, kQuick, -1);
        EXPECT_EQ(result.outcome, HandOverOutcome::Failed) << c.chatRoomPage;
        EXPECT_EQ(result.step, c.step) << c.chatRoomPage;
        EXPECT_TRUE(test::readRecord(record()).empty()) << c.chatRoomPage;
        EXPECT_TRUE(temp_.profiles().empty());
    }
}

}  // namespace
}  // namespace tavrel
