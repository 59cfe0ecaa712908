// Live changes of a running tavrel-headless through its control channel, against the simulator:
// each step of the table is a command a user runs (a child process of its own, as from a shell)
// while the runner runs, with what the game, the runner's rows and the settings file show after.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>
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

    // Until the runner answers on its control channel (a socket file a killed runner left does
    // not answer); false after `timeout`.
    bool waitForChannel(std::chrono::milliseconds timeout) const {
        return waitFor(
            [&] {
                ControlReply reply;
                std::string error;
                return sendControlRequest(dir / "TavrelData.jh.ctl", {.command = "status", .body = {}}, reply, error) ==
                       ControlSend::answered;
            },
            timeout);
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
    // The removed one is left out; rows never renumber, so the others keep their row as index.
    ASSERT_EQ(parsed["accounts"].size(), 5u);
    std::vector<int> indexes;
    for (const auto& a : parsed["accounts"]) indexes.push_back(a["index"]);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 3, 4, 5}));
    const std::set<std::string> added = {parsed["accounts"][3]["name"], parsed["accounts"][4]["name"]};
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

// The names a save of TavrelData.jh writes under before its rename: ".TavrelData.jh.XXXXXX", and
// ".TavrelData.jh.prev.XXXXXX" for the kept previous file.
bool isSaveTemporary(std::string_view name) {
    return name.size() == 21 && name.rfind(".TavrelData.jh.", 0) == 0 && name.find("prev") == std::string_view::npos;
}
bool isPrevTemporary(std::string_view name) { return name.size() == 26 && name.rfind(".TavrelData.jh.prev.", 0) == 0; }

std::vector<std::string> temporariesIn(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (isSaveTemporary(name) || isPrevTemporary(name)) found.push_back(name);
    }
    return found;
}

// Waits (real time) for an inotify event of `mask` on a name that `name` accepts; false on time-out.
bool waitForEntry(int fd, std::uint32_t mask, const std::function<bool(std::string_view)>& name,
                  std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & mask) != 0 && event->len > 0 && name(event->name)) return true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// A runner killed while it saves a live import of many accounts into a file of many: the file
// it leaves holds the accounts before the import or those after it, whole, and the next runner
// starts on it whatever temporary files the killed one left.
TEST_F(LiveChanges, AKillWhileALiveImportIsSavedLeavesTheOldOrTheNewFile) {
    constexpr int kBulk = 20'000;
    constexpr int kImported = 2'000;
    {
        // All but the first three paused: only those log in, but every one is in each save.
        CTavrelData root;
        root.settingsFolder = dir;
        ASSERT_EQ(root.loadSettings().outcome, SettingsLoad::Outcome::complete);
        std::ofstream paused(dir / "TavrelData.jh.paused");
        for (int i = 0; i < kBulk; ++i) {
            const std::string name = "bulk" + std::to_string(i);
            root.accounts.push_back(CAcc{.name = fromUtf8(name), .password = u"pw", .room = u"大厅"});
            paused << name << "\n";
        }
        ASSERT_TRUE(root.saveSettings().ok);
    }
    EXPECT_GT(std::filesystem::file_size(dir / "TavrelData.jh"), 1'000'000u);

    // Where the kill comes: a real-time delay after the import was sent, an entry the save makes
    // in the folder, or the runner's answer.
    struct KillPoint {
        const char* what;
        std::chrono::milliseconds delay;
        std::uint32_t events = 0;  // inotify events; 0: after `delay`
        std::function<bool(std::string_view)> name;
        bool answered = false;  // once the runner answered
    };
    const auto settingsFile = [](std::string_view name) { return name == "TavrelData.jh"; };
    const std::vector<KillPoint> points = {
        {"as the import is sent", 0ms},
        {"5 ms after", 5ms},
        {"20 ms after", 20ms},
        {"60 ms after", 60ms},
        {"150 ms after", 150ms},
        {"400 ms after", 400ms},
        {"as the previous file is kept", 0ms, IN_CREATE, isPrevTemporary},
        {"as the new file is written", 0ms, IN_CREATE, isSaveTemporary},
        {"as the new file takes the old one's place", 0ms, IN_MOVED_TO, settingsFile},
        {"once the runner answered", 0ms, 0, nullptr, true},
    };
    std::vector<std::string> before = settingsAccounts();
    std::size_t oldKept = 0, newKept = 0, leftovers = 0;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const KillPoint& point = points[k];
        SCOPED_TRACE(point.what);
        RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
        ASSERT_TRUE(runner.started());
        ASSERT_TRUE(waitForChannel(120s)) << runner.errorText();

        std::string csv = kHead;
        std::vector<std::string> after = before;
        for (int i = 0; i < kImported; ++i) {
            const std::string name = "new" + std::to_string(k) + "x" + std::to_string(i);
            csv += name + ",pw" + std::to_string(i) + ",大厅,\n";
            after.push_back(name + ",pw" + std::to_string(i) + ",大厅,");
        }
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        std::atomic<bool> answered{false};
        ControlReply importReply;
        std::thread import([&] {
            std::string ignored;
            answered = sendControlRequest(dir / "TavrelData.jh.ctl", {.command = "import", .body = csv}, importReply,
                                          ignored) == ControlSend::answered;
        });
        if (point.answered) {
            import.join();
            EXPECT_TRUE(answered && importReply.ok) << importReply.text;
        } else if (point.events != 0) {
            EXPECT_TRUE(waitForEntry(watch, point.events, point.name, 120s));
        } else {
            std::this_thread::sleep_for(point.delay);
        }
        runner.signal(SIGKILL);
        EXPECT_EQ(runner.waitExit(60s), 128 + SIGKILL);
        if (import.joinable()) import.join();
        ::close(watch);

        const std::vector<std::string> now = settingsAccounts();
        EXPECT_TRUE(now == before || now == after)
            << now.size() << " accounts, not " << before.size() << " or " << after.size();
        // A reply that said it was applied was saved.
        if (answered && importReply.ok) {
            EXPECT_EQ(now, after);
        }
        oldKept += now == before ? 1 : 0;
        newKept += now == after ? 1 : 0;
        leftovers += temporariesIn(dir).size();
        before = now;
    }
    std::printf("kills that kept the old file: %zu, the new one: %zu; temporary files left: %zu\n", oldKept, newKept,
                leftovers);

    // A temporary file with half a settings file in it, as a writer killed in its write leaves,
    // old enough for a save to take it as a dead writer's: the next runner starts on the real
    // file, and its first save clears them all.
    {
        std::ifstream in(dir / "TavrelData.jh", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(dir / ".TavrelData.jh.Zz9Zz9", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    for (const std::string& name : temporariesIn(dir)) {
        const timespec old[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                 {.tv_sec = std::time(nullptr) - 60, .tv_nsec = 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), old, 0), 0);
    }
    RunnerProcess last({"--dir", dir.string(), "--time-scale", "0.0001"});
    ASSERT_TRUE(last.waitForLine("cell\t0\t1\t在线", 120s)) << last.errorText();
    ASSERT_TRUE(waitForChannel(120s)) << last.errorText();
    const Command status = run({"status", "--dir", dir.string()});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("accounts: " + std::to_string(before.size()) + " "), std::string::npos) << status.out;
    last.signal(SIGINT);
    EXPECT_EQ(last.waitExit(120s), 0) << last.errorText();
    EXPECT_EQ(settingsAccounts(), before);
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
}

// An import that meets the runner's logout: sent just before the stop signal, with it, or while
// the logout goes on, through the control channel, as `tavrel-headless import` or from the
// dashboard. It is applied and saved (and says what it added), or refused with the reason and
// nothing saved; never taken without an answer. The runner exits in order each time, with
// nobody logged in.
TEST_F(LiveChanges, AnImportThatMeetsTheLogoutIsAppliedOrRefusedNeverHalfway) {
    const std::filesystem::path tokenFile = dir / "token";
    std::ofstream(tokenFile) << "0123456789abcdef0123\n";
    std::filesystem::permissions(tokenFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    enum class Via { channel, command, dashboard };
    struct Order {
        const char* what;
        Via via;
        bool importFirst;  // the import goes first, the stop signal `gap` later; else the other way
        std::chrono::milliseconds gap;
        bool afterFirstExit = false;  // the import waits for the logout's first exit request
    };
    const std::vector<Order> orders = {
        {"an import, the stop at once", Via::channel, true, 0ms},
        {"an import, the stop 2 ms later", Via::channel, true, 2ms},
        {"an import, the stop 10 ms later", Via::channel, true, 10ms},
        {"the stop, an import at once", Via::channel, false, 0ms},
        {"the stop, an import 1 ms later", Via::channel, false, 1ms},
        {"the stop, an import 5 ms later", Via::channel, false, 5ms},
        {"the stop, an import once the logout sent an exit", Via::channel, false, 0ms, true},
        {"`import`, the stop at once", Via::command, true, 0ms},
        {"the stop, `import` at once", Via::command, false, 0ms},
        {"the stop, `import` once the logout sent an exit", Via::command, false, 0ms, true},
        {"a dashboard import, the stop at once", Via::dashboard, true, 0ms},
        {"the stop, a dashboard import at once", Via::dashboard, false, 0ms},
        {"the stop, a dashboard import once the logout sent an exit", Via::dashboard, false, 0ms, true},
    };
    // What came of an import.
    enum class Outcome { applied, refused, notSent, unanswered };
    const auto shownOutcome = [](Outcome o) {
        return o == Outcome::applied   ? "applied"
               : o == Outcome::refused ? "refused"
               : o == Outcome::notSent ? "not sent"
                                       : "taken without an answer";
    };
    std::set<std::string> imported;
    std::size_t applied = 0;
    for (std::size_t k = 0; k < orders.size(); ++k) {
        const Order& order = orders[k];
        SCOPED_TRACE(order.what);
        std::vector<std::string> arguments = {"--dir", dir.string(), "--time-scale", "0.001"};
        if (order.via == Via::dashboard)
            arguments.insert(arguments.end(), {"--status", "127.0.0.1:0", "--status-token-file", tokenFile.string()});
        RunnerProcess runner(arguments);
        int statusPort = 0;
        if (order.via == Via::dashboard) {
            ASSERT_TRUE(runner.waitForLine(
                [&](const std::string& l) {
                    if (!l.starts_with("status\t127.0.0.1:")) return false;
                    statusPort = std::stoi(l.substr(l.rfind(':') + 1));
                    return true;
                },
                30s))
                << runner.errorText();
        }
        // Everybody online: the logout has an exit request to send for each.
        for (const char* row : {"0", "1", "2"})
            ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << runner.errorText();
        ASSERT_TRUE(waitForChannel(30s)) << runner.errorText();
        const std::size_t exits = journal().entriesFor("exit.asp").size();
        // hero04 on: accounts the game knows, so that an applied import logs in.
        const std::string number = (k + 4 < 10 ? "0" : "") + std::to_string(k + 4);
        const std::string name = (k + 4 <= 10 ? "hero" : "侠客") + number;
        const std::string csv = kHead + name + ",pass" + number + ",江湖客栈,\n";

        // The dashboard's changes the fleet took, from its log.
        const auto dashboardChanges = [&] {
            std::ifstream log(dir / "tavrel-control.log");
            std::size_t n = 0;
            for (std::string line; std::getline(log, line);) n += line.find(" dashboard ") != std::string::npos ? 1 : 0;
            return n;
        };
        const std::size_t dashboardBefore = dashboardChanges();
        Outcome outcome = Outcome::unanswered;
        std::string said;
        const auto send = [&] {
            switch (order.via) {
            case Via::channel: {
                ControlReply reply;
                std::string error;
                const ControlSend sent =
                    sendControlRequest(dir / "TavrelData.jh.ctl", {.command = "import", .body = csv}, reply, error);
                outcome = sent == ControlSend::noRunner ? Outcome::notSent
                          : sent == ControlSend::failed ? Outcome::unanswered
                          : reply.ok                    ? Outcome::applied
                                                        : Outcome::refused;
                said = sent == ControlSend::answered ? reply.text : error;
                break;
            }
            case Via::command: {
                const Command c = importText(csv);
                outcome = c.status == 0 ? Outcome::applied : c.status == 1 ? Outcome::refused : Outcome::unanswered;
                said = c.out + c.err;
                break;
            }
            case Via::dashboard: {
                httplib::Client client("127.0.0.1", statusPort);
                const auto reply = client.Post("/actions/import",
                                               {{"Authorization", "Bearer 0123456789abcdef0123"},
                                                {"Origin", "http://127.0.0.1:" + std::to_string(statusPort)}},
                                               csv, "text/plain; charset=utf-8");
                // A connection the stopping server had not accepted yet is cut without an answer,
                // as by any server that stops; what it took, the fleet logged.
                const bool taken = dashboardChanges() > dashboardBefore;
                outcome = reply && reply->status == 200 ? Outcome::applied
                          : reply                       ? Outcome::refused
                          : taken                       ? Outcome::unanswered
                                                        : Outcome::notSent;
                said = reply ? reply->body : httplib::to_string(reply.error());
                break;
            }
            }
        };
        std::thread importer;
        if (order.importFirst) {
            importer = std::thread(send);
            std::this_thread::sleep_for(order.gap);
            runner.signal(SIGTERM);
        } else {
            runner.signal(SIGTERM);
            if (order.afterFirstExit) {
                EXPECT_TRUE(waitFor([&] { return journal().entriesFor("exit.asp").size() > exits; }));
            } else {
                std::this_thread::sleep_for(order.gap);
            }
            importer = std::thread(send);
        }
        importer.join();
        EXPECT_EQ(runner.waitExit(60s), 0) << runner.errorText();

        std::set<std::string> held;
        for (const std::string& line : settingsAccounts()) held.insert(line.substr(0, line.find(',')));
        SCOPED_TRACE(std::string(shownOutcome(outcome)) + ": " + said);
        EXPECT_NE(outcome, Outcome::unanswered);
        if (outcome == Outcome::applied) {
            // Through the runner ("added NAME as row N") or, once it had ended, into the file.
            EXPECT_TRUE(said.find("added " + name) != std::string::npos || said.find("1 added") != std::string::npos);
            EXPECT_EQ(held.count(name), 1u);
            imported.insert(name);
            ++applied;
        } else {
            EXPECT_EQ(held.count(name), 0u);
            if (outcome == Outcome::refused) {
                EXPECT_NE(said.find("nothing"), std::string::npos);
            }
        }
        // Every account the file holds is out of the game.
        EXPECT_TRUE(waitFor([&] {
            return std::none_of(held.begin(), held.end(), [&](const std::string& n) { return game().isLoggedIn(n); });
        }));
        for (const std::string& n : held) EXPECT_FALSE(game().isLoggedIn(n)) << n;
    }
    // The accounts that were imported all stayed.
    std::set<std::string> held;
    for (const std::string& line : settingsAccounts()) held.insert(line.substr(0, line.find(',')));
    for (const std::string& n : imported) EXPECT_EQ(held.count(n), 1u) << n;
    std::printf("imports applied: %zu of %zu\n", applied, orders.size());
}

// A second stop signal while a large import is being applied ends the runner at once; the client
// still learns what came of the import: applied (the settings file holds it) or not (it does
// not), never an answer it cannot read.
TEST_F(LiveChanges, ASecondSignalDuringAnImportTellsTheClientWhatTheFileHolds) {
    constexpr int kImported = 40'000;
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
    ASSERT_TRUE(waitForChannel(60s)) << runner.errorText();
    std::string csv = kHead;
    for (int i = 0; i < kImported; ++i) csv += "many" + std::to_string(i) + ",pw,大厅,\n";
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO), 0);
    ControlReply reply;
    std::string error;
    ControlSend sent = ControlSend::failed;
    std::thread import([&] {
        sent = sendControlRequest(dir / "TavrelData.jh.ctl", {.command = "import", .body = csv}, reply, error);
    });
    // Once the import is saved the runner hands the accounts to its engine, one at a time: the
    // stop comes then, the second one as soon as it counts as a request of its own (2 s).
    EXPECT_TRUE(waitForEntry(
        watch, IN_MOVED_TO, [](std::string_view name) { return name == "TavrelData.jh"; }, 60s));
    ::close(watch);
    runner.signal(SIGTERM);
    std::this_thread::sleep_for(2100ms);
    runner.signal(SIGTERM);
    import.join();
    const int status = runner.waitExit(60s);
    EXPECT_TRUE(status == 0 || status == 128 + SIGTERM) << status;
    ASSERT_EQ(sent, ControlSend::answered) << error;
    const auto accounts = settingsAccounts();
    const bool held = accounts.size() == 3u + kImported;
    EXPECT_TRUE(held || accounts.size() == 3u) << accounts.size();
    EXPECT_EQ(reply.ok, held) << reply.text.substr(0, 200);
    EXPECT_NE(reply.text.find("added many" + std::to_string(kImported - 1) + " as row"), std::string::npos)
        << reply.text.substr(0, 200);
    const bool cut = reply.text.find(ControlInFlight::kEndedAfterSave) != std::string::npos;
    std::printf("the second signal came %s\n", cut ? "while the engine took the import" : "after the import");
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
