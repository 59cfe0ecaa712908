// Live changes of a running tavrel-headless through its control channel, against the simulator:
// each step of the table is a command a user runs (a child process of its own, as from a shell)
// while the runner runs, with what the game, the runner's rows and the settings file show after.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "headless/control_socket.h"
#include "runner_process.h"
#include "settings/records.h"
#include "sim/sim_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

struct Command {
    int status = -1;
    std::string out, err;
};

class LiveChanges : public sim::SimulatorTest {
protected:
    void SetUp() override {
        sim::SimulatorTest::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("TAVREL_CONNECT_TO", ("127.0.0.1:" + std::to_string(port())).c_str(), 1);
        ::unsetenv("TAVREL_TIME_SCALE");
        char pattern[] = "/tmp/tavrel-live-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        CTavrelData root;
        root.settingsFolder = dir;
        root.parameter.loginPage = u"http://game.example.com/";
        root.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
        root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
        for (const char16_t* name : {u"hero01", u"hero02", u"hero03"}) {
            root.accounts.push_back(
                CAcc{.name = name, .password = u"pass" + std::u16string(name).substr(4), .room = u"江湖客栈"});
        }
        root.saveSettings();
    }
    void TearDown() override {
        sim::SimulatorTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // tavrel-headless with these arguments, to its end.
    static Command run(const std::vector<std::string>& arguments) {
        RunnerProcess p(arguments);
        Command c;
        c.status = p.waitExit(60s);
        for (const std::string& line : p.lines()) c.out += line + "\n";
        c.err = p.errorText();
        return c;
    }
    Command importText(const std::string& csv) {
        const auto file = dir / ("import" + std::to_string(++files) + ".csv");
        std::ofstream(file) << csv;
        return run({"import", "--dir", dir.string(), file.string()});
    }

    // The accounts of the settings file now: name, password, room, tasks.
    std::vector<std::string> settingsAccounts() const {
        CTavrelData root;
        root.settingsFolder = dir;
        EXPECT_EQ(root.loadSettings().outcome, SettingsLoad::Outcome::complete);
        std::vector<std::string> out;
        for (const CAcc& a : root.accounts) {
            std::string tasks;
            for (const int t : a.taskIds) tasks += (tasks.empty() ? "" : ";") + std::to_string(t);
            out.push_back(toUtf8(a.name) + "," + toUtf8(a.password) + "," + toUtf8(a.room) + "," + tasks);
        }
        return out;
    }

    std::size_t loginPosts(const std::string& name, const std::string& password) {
        const auto entries = journal().entries();
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.method == "POST" && e.body.find("name=" + name + "&pass=" + password) != std::string::npos;
        }));
    }

    // Until the condition holds, checked every 10 ms; false after `timeout`.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::filesystem::path dir;
    std::atomic<int> files{0};  // two clients may import at once
};

const std::string kHead = "name,password,room,tasks\n";

TEST_F(LiveChanges, ATableOfChangesWhileTheRunnerRuns) {
    // Without a runner the commands that need one say so and change nothing.
    const Command none = run({"pause", "--dir", dir.string(), "hero01"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no runner holds"), std::string::npos) << none.err;

    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
    ASSERT_TRUE(runner.started());
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "TavrelData.jh.ctl"); }));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "TavrelData.jh.ctl").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Step {
        const char* what;
        std::function<Command()> command;
        int status;
        std::function<bool()> then;  // waited for
        std::vector<std::string> settings;  // the settings file's accounts after
    };
    const std::vector<std::string> start = {"hero01,pass01,江湖客栈,", "hero02,pass02,江湖客栈,",
                                            "hero03,pass03,江湖客栈,"};
    const std::vector<Step> steps = {
        {"an added account logs in",
         [&] { return importText(kHead + "hero04,pass04,桃花岛,\n"); },
         0,
         [&] { return runner.waitForLine("cell\t3\t1\t在线", 0ms) && game().isLoggedIn("hero04"); },
         {start[0], start[1], start[2], "hero04,pass04,桃花岛,"}},
        {"a bad file changes nothing",
         [&] { return importText(kHead + "hero05,pass05,大厅,99\nhero06,,,\n"); },
         1,
         [] { return true; },
         {start[0], start[1], start[2], "hero04,pass04,桃花岛,"}},
        {"a changed password is posted at the next login, without a logout",
         [&] { return importText(kHead + "hero02,wrong,江湖客栈,\n"); },
         0,
         [&] {
             game().dropSessions("hero02");
             return loginPosts("hero02", "wrong") > 0;
         },
         {start[0], "hero02,wrong,江湖客栈,", start[2], "hero04,pass04,桃花岛,"}},
        {"the right password again logs it back in",
         [&] { return importText(kHead + "hero02,pass02,江湖客栈,\n"); },
         0,
         [&] { return loginPosts("hero02", "pass02") > 1 && game().isLoggedIn("hero02"); },
         {start[0], start[1], start[2], "hero04,pass04,桃花岛,"}},
        {"a changed room is taken at the next login",
         [&] { return importText(kHead + "hero03,,大厅,\n"); },
         0,
         [&] {
             if (game().account("hero03").room == 1) return true;
             game().dropSessions("hero03");
             return false;
         },
         {start[0], start[1], "hero03,pass03,大厅,", "hero04,pass04,桃花岛,"}},
        {"changed tasks",
         [&] { return importText(kHead + "hero04,,桃花岛,0;4\n"); },
         0,
         [] { return true; },
         {start[0], start[1], "hero03,pass03,大厅,", "hero04,pass04,桃花岛,0;4"}},
        {"a paused account is logged out and kept out",
         [&] {
             return run({"pause", "--dir", dir.string(), "hero01"});
         },
         0,
         [&] { return runner.waitForLine("cell\t0\t1\t已暂停", 0ms) && !game().isLoggedIn("hero01"); },
         {start[0], start[1], "hero03,pass03,大厅,", "hero04,pass04,桃花岛,0;4"}},
        {"a resumed account logs in again",
         [&] {
             return run({"resume", "--dir", dir.string(), "hero01"});
         },
         0,
         [&] { return game().isLoggedIn("hero01"); },
         {start[0], start[1], "hero03,pass03,大厅,", "hero04,pass04,桃花岛,0;4"}},
        {"a removed account is logged out and leaves the file",
         [&] {
             return run({"remove", "--dir", dir.string(), "hero03"});
         },
         0,
         [&] { return runner.waitForLine("cell\t2\t1\t已移除", 0ms) && !game().isLoggedIn("hero03"); },
         {start[0], start[1], "hero04,pass04,桃花岛,0;4"}},
        {"an unknown name changes nothing",
         [&] {
             return run({"remove", "--dir", dir.string(), "hero01", "nobody"});
         },
         1,
         [] { return true; },
         {start[0], start[1], "hero04,pass04,桃花岛,0;4"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Command c = step.command();
        EXPECT_EQ(c.status, step.status) << c.out << c.err;
        EXPECT_TRUE(waitFor(step.then)) << runner.errorText();
        EXPECT_EQ(settingsAccounts(), step.settings);
    }
    // The paused account stays out over later passes: no login post after its pause but the
    // one after its resume.
    EXPECT_EQ(loginPosts("hero01", "pass01"), 2u);

    // Two clients at once: the second waits for the first, both are applied.
    {
        std::vector<Command> both(2);
        std::thread a([&] { both[0] = importText(kHead + "hero05,pass05,大厅,\n"); });
        std::thread b([&] { both[1] = importText(kHead + "hero06,pass06,大厅,\n"); });
        a.join();
        b.join();
        EXPECT_EQ(both[0].status, 0) << both[0].err;
        EXPECT_EQ(both[1].status, 0) << both[1].err;
        const auto accounts = settingsAccounts();
        EXPECT_EQ(accounts.size(), 5u);
        EXPECT_TRUE(waitFor([&] { return game().isLoggedIn("hero05") && game().isLoggedIn("hero06"); }));
    }

    // What the runner holds: status, status --json (as /accounts.json) and export.
    const Command status = run({"status", "--dir", dir.string()});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("accounts: 5 "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("removed this run 1"), std::string::npos) << status.out;
    const Command json = run({"status", "--dir", dir.string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    ASSERT_EQ(parsed["accounts"].size(), 6u);  // rows never renumber: the removed one included
    const std::set<std::string> added = {parsed["accounts"][4]["name"], parsed["accounts"][5]["name"]};
    EXPECT_EQ(added, (std::set<std::string>{"hero05", "hero06"}));
    const auto exported = dir / "out.csv";
    const Command exportRun = run({"export", "--dir", dir.string(), exported.string()});
    EXPECT_EQ(exportRun.status, 0) << exportRun.err;
    std::stringstream csv;
    csv << std::ifstream(exported).rdbuf();
    // The two added at once come in either order.
    std::vector<std::string> rows;
    for (std::string line; std::getline(csv, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 6u) << csv.str();
    std::sort(rows.begin() + 4, rows.end());
    EXPECT_EQ(rows,
              (std::vector<std::string>{"name,password,room,tasks\r", "hero01,,江湖客栈,\r", "hero02,,江湖客栈,\r",
                                        "hero04,,桃花岛,0;4\r", "hero05,,大厅,\r", "hero06,,大厅,\r"}));

    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(60s), 0) << runner.errorText();
    // The socket goes with the runner; the last save keeps the removal.
    EXPECT_FALSE(std::filesystem::exists(dir / "TavrelData.jh.ctl"));
    EXPECT_EQ(settingsAccounts().size(), 5u);

    // Every change said on the output and in the control log, never a password.
    const auto lines = runner.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.rfind("message\tlive change by uid ", 0) == 0; }),
              lines.end());
    std::stringstream logText;
    logText << std::ifstream(dir / "tavrel-control.log").rdbuf();
    const std::string log = logText.str();
    for (const char* said : {"import: added hero04", "pause: paused hero01", "resume: resumed hero01",
                             "remove: removed hero03", "import: refused: "})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;
    EXPECT_EQ(log.find("pass0"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong"), std::string::npos) << log;
}

TEST_F(LiveChanges, APauseOutlivesARestart) {
    RunnerProcess first({"--dir", dir.string(), "--time-scale", "0.001"});
    ASSERT_TRUE(first.waitForLine("cell\t1\t1\t在线", 30s));
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir / "TavrelData.jh.ctl"); }));
    EXPECT_EQ(run({"pause", "--dir", dir.string(), "hero02"}).status, 0);
    first.signal(SIGINT);
    ASSERT_EQ(first.waitExit(60s), 0) << first.errorText();
    std::stringstream paused;
    paused << std::ifstream(dir / "TavrelData.jh.paused").rdbuf();
    EXPECT_EQ(paused.str(), "hero02\n");

    const std::size_t before = loginPosts("hero02", "pass02");
    RunnerProcess second({"--dir", dir.string(), "--time-scale", "0.001"});
    ASSERT_TRUE(second.waitForLine("cell\t1\t1\t已暂停", 30s));
    ASSERT_TRUE(second.waitForLine("cell\t2\t1\t在线", 30s));
    EXPECT_EQ(loginPosts("hero02", "pass02"), before);
    second.signal(SIGINT);
    EXPECT_EQ(second.waitExit(60s), 0) << second.errorText();
}

// A socket file left by a runner that died is replaced by the next one; a request of an unknown
// version is refused with the reason.
TEST_F(LiveChanges, AStaleSocketIsReplacedAndRequestsAreChecked) {
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (dir / "TavrelData.jh.ctl").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // nobody listens: what a killed runner leaves
    }
    const Command stale = run({"status", "--dir", dir.string()});
    EXPECT_EQ(stale.status, 1);
    EXPECT_NE(stale.err.find("no runner holds"), std::string::npos) << stale.err;

    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
    ASSERT_TRUE(runner.waitForLine("cell\t0\t1\t在线", 30s));
    ControlReply reply;
    std::string error;
    ASSERT_TRUE(waitFor([&] {
        return sendControlRequest(dir / "TavrelData.jh.ctl", {.command = "status", .body = {}}, reply, error) ==
               ControlSend::answered;
    }));
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(sendControlRequest(dir / "TavrelData.jh.ctl", {.command = "launch", .body = {}}, reply, error),
              ControlSend::answered);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.text.find("unknown command"), std::string::npos);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(60s), 0) << runner.errorText();
}

// The channel refuses a peer of another user. Run as root, the test reaches the socket as
// another user (the socket's mode keeps others out before that, so it is opened up for the test).
TEST(ControlChannel, APeerOfAnotherUserIsRefused) {
    EXPECT_TRUE(controlPeerAllowed(1000, 1000));
    EXPECT_FALSE(controlPeerAllowed(0, 1000));
    EXPECT_FALSE(controlPeerAllowed(1000, 0));
    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    char pattern[] = "/tmp/tavrel-peer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    ::chmod(pattern, 0755);
    int handled = 0;
    ControlServer server([&](const ControlRequest&, const ControlPeer&) {
        ++handled;
        return ControlReply{true, "done\n"};
    });
    std::string error;
    ASSERT_TRUE(server.start(folder / "TavrelData.jh.ctl", error)) << error;
    ::chmod((folder / "TavrelData.jh.ctl").c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(3);
        ControlReply reply;
        std::string childError;
        const auto sent =
            sendControlRequest(folder / "TavrelData.jh.ctl", {.command = "status", .body = {}}, reply, childError);
        ::_exit(sent == ControlSend::answered && !reply.ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(handled, 0);
    server.stop();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tavrel::test
