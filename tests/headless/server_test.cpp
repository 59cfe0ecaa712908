// tavrel-headless on servers, end to end: bulk import and export, the status endpoint after
// logins and a forced drop, its access rule, the service manager's messages, and two shards
// sharing one simulator.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "engine/run_state.h"
#include "headless/service_notify.h"
#include "runner_process.h"
#include "settings/records.h"
#include "sim/sim_fixture.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

class Server : public sim::SimulatorTest {
protected:
    void SetUp() override {
        sim::SimulatorTest::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("TAVREL_CONNECT_TO", ("127.0.0.1:" + std::to_string(port())).c_str(), 1);
        ::unsetenv("TAVREL_TIME_SCALE");
        char pattern[] = "/tmp/tavrel-server-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        sim::SimulatorTest::TearDown();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Settings for the simulator with its accounts hero01...
    void writeSettings(int count) {
        CTavrelData root;
        root.settingsFolder = dir;
        root.parameter.loginPage = u"http://game.example.com/";
        root.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
        root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
        for (int i = 1; i <= count; ++i) {
            const std::u16string n = i < 10 ? u"0" + std::u16string(1, char16_t(u'0' + i)) : u"10";
            root.accounts.push_back(CAcc{.name = u"hero" + n, .password = u"pass" + n, .room = u"江湖客栈"});
        }
        root.saveSettings();
    }

    // The "status<TAB>address:port" line of a runner.
    static int statusPort(RunnerProcess& runner) {
        std::string found;
        runner.waitForLine(
            [&](const std::string& l) {
                if (!l.starts_with("status\t127.0.0.1:")) return false;
                found = l.substr(l.rfind(':') + 1);
                return true;
            },
            30s);
        return found.empty() ? 0 : std::stoi(found);
    }

    fs::path dir;
};

// Import and export: each case imports a file into settings holding hero01 and hero02, then
// exports; the exit status, the messages and the export must match.
TEST_F(Server, ImportAndExport) {
    const struct {
        const char* name;
        std::string csv;
        int importStatus;
        std::vector<std::string> messages;  // parts of the error text
        bool withPasswords;
        std::string exported;  // after the import (unchanged settings when it failed)
    } cases[] = {
        {"round trip",
         "name,password,room,tasks\r\nnew1,np1,\"大厅,二楼\",0;4\nhero02,,大厅,\nhero01,changed,,1\n",
         0,
         {},
         true,
         "name,password,room,tasks\r\nhero01,changed,,1\r\nhero02,pass02,大厅,\r\nnew1,np1,\"大厅,二楼\",0;4\r\n"},
        {"without passwords",
         "name,password,room,tasks\nhero03,p3,r,\n",
         0,
         {},
         false,
         "name,password,room,tasks\r\nhero01,,江湖客栈,\r\nhero02,,江湖客栈,\r\nhero03,,r,\r\n"},
        {"bad rows change nothing",
         "name,password,room,tasks\nok,p,r,\nhero01,p,r,99\nshort,p\nok,p,r,\n,p,r,\n",
         1,
         {":3: unknown task id \"99\"", ":4: 4 fields expected", ":5: name ok given twice", ":6: empty name"},
         true,
         "name,password,room,tasks\r\nhero01,pass01,江湖客栈,\r\nhero02,pass02,江湖客栈,\r\n"},
        {"bad quoting",
         "name,password,room,tasks\nok,p,r,\n\"open,p,r,\n",
         1,
         {":3: quoted field not closed"},
         true,
         "name,password,room,tasks\r\nhero01,pass01,江湖客栈,\r\nhero02,pass02,江湖客栈,\r\n"},
        {"wrong header",
         "name,pass\nok,p\n",
         1,
         {":1: the first line must be"},
         true,
         "name,password,room,tasks\r\nhero01,pass01,江湖客栈,\r\nhero02,pass02,江湖客栈,\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings(2);
        const std::string before = readFile(dir / "TavrelData.jh");
        writeFile(dir / "in.csv", c.csv);
        RunnerProcess import({"import", "--dir", dir.string(), (dir / "in.csv").string()});
        EXPECT_EQ(import.waitExit(30s), c.importStatus) << import.errorText();
        for (const std::string& part : c.messages)
            EXPECT_NE(import.errorText().find(part), std::string::npos) << import.errorText();
        if (c.importStatus != 0) {
            EXPECT_EQ(readFile(dir / "TavrelData.jh"), before);
        } else {
            // An added account carries its summary.
            CTavrelData root;
            root.settingsFolder = dir;
            root.loadSettings();
            EXPECT_EQ(root.accounts.back().summary, buildSummary(root.accounts.back(), root.tasks));
        }

        const fs::path out = dir / "out.csv";
        std::vector<std::string> args{"export", "--dir", dir.string(), out.string()};
        if (c.withPasswords) args.insert(args.begin() + 1, "--with-passwords");
        RunnerProcess exportRun(args);
        EXPECT_EQ(exportRun.waitExit(30s), 0) << exportRun.errorText();
        EXPECT_EQ(readFile(out), c.exported);
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(st.st_mode & 0777, c.withPasswords ? 0600u : (0644u & ~mask));
        fs::remove(out);
    }
}

TEST_F(Server, MetricsAndAccountsAfterLoginsAndADrop) {
    writeSettings(3);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001", "--status", "127.0.0.1:0"});
    const int status = statusPort(runner);
    ASSERT_GT(status, 0) << runner.errorText();
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    game().dropSessions("hero02");
    ASSERT_TRUE(runner.waitForLine("cell\t1\t4\t账号已掉线，稍后将尝试重新登陆", 30s));

    httplib::Client client("127.0.0.1", status);
    // The next pass logs hero02 in again; wait (bounded) until the numbers show it.
    std::string metrics;
    for (int i = 0; i < 300; ++i) {
        const auto reply = client.Get("/metrics");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        metrics = reply->body;
        if (metrics.find("\ntavrel_logins_total 4\n") != std::string::npos &&
            metrics.find("\ntavrel_accounts_online 3\n") != std::string::npos)
            break;
        std::this_thread::sleep_for(100ms);
    }
    for (const char* line :
         {"\ntavrel_engine_running 1\n", "\ntavrel_accounts 3\n", "\ntavrel_accounts_online 3\n",
          "\ntavrel_logins_total 4\n", "\ntavrel_drops_total 1\n", "\ntavrel_failures_total{kind=\"drop\"} 1\n",
          "\ntavrel_failures_total{kind=\"login\"} 0\n", "\n# TYPE tavrel_pass_duration_seconds histogram\n"})
        EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
    EXPECT_NE(metrics.find("tavrel_pass_duration_seconds_bucket{le=\"+Inf\"} "), std::string::npos);
    EXPECT_EQ(metrics.find("tavrel_exchanges_total{result=\"ok\"} 0\n"), std::string::npos);
    EXPECT_NE(metrics.find("\ntavrel_engine_threads "), std::string::npos);

    const auto reply = client.Get("/accounts.json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
    for (const char* secret : {"pass01", "pass02", "pass03", "cookie", "ASPSESSION"})
        EXPECT_EQ(reply->body.find(secret), std::string::npos) << secret;
    const auto doc = nlohmann::json::parse(reply->body);
    ASSERT_EQ(doc["accounts"].size(), 3u);
    const auto& hero02 = doc["accounts"][1];
    EXPECT_EQ(hero02["name"], "hero02");
    EXPECT_EQ(hero02["state"], "online");
    EXPECT_EQ(hero02["logins"], 2);
    EXPECT_EQ(hero02["drops"], 1);
    EXPECT_EQ(hero02["drops_today"], 1);
    EXPECT_EQ(hero02["chat_wait_ms"], 0);  // the game never said too fast
    EXPECT_GT(hero02["online_since"].get<std::int64_t>(), 0);
    EXPECT_EQ(hero02["last_failure"]["kind"], "drop");
    EXPECT_EQ(hero02["last_failure"]["page"], "chat/savevalue.asp");
    EXPECT_EQ(doc["accounts"][0]["last_failure"], nullptr);
    EXPECT_EQ(client.Get("/nothing")->status, 404);

    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
}

// The address rule on the command line, and the token on every request once a token file is
// given (on loopback here: tests listen nowhere else).
TEST_F(Server, TheEndpointRefusesRemoteAddressesAndRequestsWithoutTheToken) {
    writeSettings(1);
    // The first line is the token; the file is its owner's alone.
    const fs::path tokenFile = dir / "token";
    writeFile(tokenFile, "0123456789abcdef0123\nsecond line\n");
    fs::permissions(tokenFile, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path openTokenFile = dir / "open-token";
    writeFile(openTokenFile, "0123456789abcdef0123\n");
    fs::permissions(openTokenFile, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const struct {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"--status", "0.0.0.0:9"}, "is not a loopback address"},
        {{"--status", "192.0.2.1:9"}, "is not a loopback address"},
        {{"--status", "0.0.0.0:9", "--status-allow-remote"}, "needs --status-token-file"},
        {{"--status", "127.0.0.1:0", "--status-token-file", (dir / "none").string()}, "cannot read the token file"},
        {{"--status", "127.0.0.1:0", "--status-token-file", openTokenFile.string()}, "can be read by others"},
        // Read to its end, it would never end.
        {{"--status", "127.0.0.1:0", "--status-token-file", "/dev/zero"}, "not a regular file"},
        {{"--status", "[::ffff:10.0.0.1]:9"}, "is not a loopback address"},
        {{"--status-allow-remote"}, "need --status"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args{"--dir", dir.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunnerProcess runner(args);
        EXPECT_EQ(runner.waitExit(30s), 2) << c.args[0];
        // stderr may still be on its way after the exit.
        for (int i = 0; i < 100 && runner.errorText().find(c.error) == std::string::npos; ++i)
            std::this_thread::sleep_for(20ms);
        EXPECT_NE(runner.errorText().find(c.error), std::string::npos) << runner.errorText();
        EXPECT_TRUE(runner.lines().empty());
    }

    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001", "--status", "127.0.0.1:0",
                          "--status-allow-remote", "--status-token-file", tokenFile.string()});
    const int status = statusPort(runner);
    ASSERT_GT(status, 0) << runner.errorText();
    httplib::Client client("127.0.0.1", status);
    const struct {
        const char* authorization;
        int status;
    } requests[] = {{nullptr, 401},
                    {"Bearer 0123456789abcdef012", 401},
                    {"Bearer 0123456789abcdef01234", 401},
                    {"Basic 0123456789abcdef0123", 401},
                    {"Bearer 0123456789abcdef0123", 200}};
    for (const auto& r : requests) {
        httplib::Headers headers;
        if (r.authorization) headers.emplace("Authorization", r.authorization);
        for (const char* path : {"/metrics", "/accounts.json"}) {
            const auto reply = client.Get(path, headers);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, r.status) << path << " " << (r.authorization ? r.authorization : "-");
            if (r.status == 401) {
                EXPECT_EQ(reply->body.find("hero01"), std::string::npos);
            }
        }
    }
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
}

// A datagram socket standing in for the service manager's.
class NotifySocket {
public:
    explicit NotifySocket(const fs::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
            out.emplace_back(buffer, static_cast<std::size_t>(n));
        return out;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

// An IPv4-mapped loopback address is loopback, and is reached over IPv4.
TEST_F(Server, TheMappedLoopbackAddressIsLoopback) {
    writeSettings(1);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001", "--status", "[::ffff:127.0.0.1]:0"});
    std::string found;
    ASSERT_TRUE(runner.waitForLine(
        [&](const std::string& l) {
            if (!l.starts_with("status\t[::ffff:127.0.0.1]:")) return false;
            found = l.substr(l.rfind(':') + 1);
            return true;
        },
        30s))
        << runner.errorText();
    httplib::Client client("127.0.0.1", std::stoi(found));
    const auto reply = client.Get("/metrics");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
}

std::size_t openDescriptors(pid_t pid) {
    std::error_code ignored;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != fs::directory_iterator(); it.increment(ignored))
        ++n;
    return n;
}

// Hundreds of connections that send nothing, against a runner with few descriptors to spare:
// the endpoint keeps to its cap, and the engine and its log keep theirs.
TEST_F(Server, ConnectionFloodLeavesTheRunnerItsDescriptors) {
    writeSettings(3);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001", "--status", "127.0.0.1:0"});
    const int status = statusPort(runner);
    ASSERT_GT(status, 0) << runner.errorText();
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    const std::size_t spare = 64;
    const rlim_t limit = openDescriptors(runner.pid()) + spare;
    const rlimit low{limit, limit};
    ASSERT_EQ(::prlimit(runner.pid(), RLIMIT_NOFILE, &low, nullptr), 0);

    const auto savePoints = [&] {
        const auto lines = runner.lines();
        return std::count(lines.begin(), lines.end(), "cell\t2\t4\t存点:完成");
    };
    const auto before = savePoints();
    std::vector<int> flood;
    for (int i = 0; i < 400; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(status));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        flood.push_back(fd);
    }
    // Passes go on and write their log lines while the flood stands.
    long seen = 0;
    ASSERT_TRUE(runner.waitForLine(
        [&](const std::string& l) { return l == "cell\t2\t4\t存点:完成" && ++seen > before + 2; }, 60s));
    EXPECT_LE(openDescriptors(runner.pid()), static_cast<std::size_t>(limit));
    for (int fd : flood) ::close(fd);

    httplib::Client client("127.0.0.1", status);
    std::optional<int> answered;
    for (int i = 0; i < 100 && !answered; ++i) {
        if (const auto reply = client.Get("/metrics"); reply && reply->status == 200)
            answered = 200;
        else
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(answered, 200);
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(60s), 0) << runner.errorText();
    for (const char* trouble : {"Too many open files", "log entries are dropped", "cannot write"})
        EXPECT_EQ(runner.errorText().find(trouble), std::string::npos) << runner.errorText();
}

TEST_F(Server, TellsTheServiceManagerReadyWatchdogAndStopping) {
    writeSettings(2);
    NotifySocket socket(dir / "notify");
    ASSERT_TRUE(socket.bound());
    ::setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
    ::setenv("WATCHDOG_USEC", "100000", 1);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(runner.waitForLine("cell\t1\t4\t切换房间:完成", 30s));
    // A few watchdog periods (real time: the watchdog runs on the service manager's clock); up to
    // 30 s, which a loaded machine needs for the first pass to end.
    std::vector<std::string> messages;
    for (int i = 0; i < 600; ++i) {
        for (auto& m : socket.messages()) messages.push_back(std::move(m));
        if (std::count(messages.begin(), messages.end(), "WATCHDOG=1") >= 3 &&
            std::count(messages.begin(), messages.end(), "READY=1") == 1)
            break;
        std::this_thread::sleep_for(50ms);
    }
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
    for (auto& m : socket.messages()) messages.push_back(std::move(m));

    EXPECT_EQ(std::count(messages.begin(), messages.end(), "READY=1"), 1);
    EXPECT_GE(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 3);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "STOPPING=1"), 1);
    // After STOPPING=1 only the logout's progress.
    const auto stopping = std::find(messages.begin(), messages.end(), "STOPPING=1");
    ASSERT_NE(stopping, messages.end());
    for (auto m = stopping + 1; m != messages.end(); ++m) EXPECT_TRUE(m->starts_with("EXTEND_TIMEOUT_USEC=")) << *m;
}

// A long logout keeps extending the stop time-out while it moves, each message with its progress.
TEST_F(Server, ExtendsTheStopTimeOutWhileTheLogoutMoves) {
    constexpr int kAccounts = 6;
    writeSettings(kAccounts);
    NotifySocket socket(dir / "notify");
    ASSERT_TRUE(socket.bound());
    ::setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
    // Each account's logout takes 150 ms of real time: its 600 ms pause at a quarter of the
    // engine's time.
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.25"});
    ::unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(runner.waitForLine("cell\t5\t1\t在线", 30s)) << runner.errorText();
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.waitExit(60s), 0) << runner.errorText();
    std::vector<std::string> messages = socket.messages();

    const auto stopping = std::find(messages.begin(), messages.end(), "STOPPING=1");
    ASSERT_NE(stopping, messages.end()) << ::testing::PrintToString(messages);
    const std::string prefix = "EXTEND_TIMEOUT_USEC=300000000\nSTATUS=logging out: ";
    std::vector<int> passed;
    for (auto m = stopping + 1; m != messages.end(); ++m) {
        ASSERT_TRUE(m->starts_with(prefix)) << *m;
        const std::string rest = m->substr(prefix.size());
        EXPECT_TRUE(rest.ends_with(" of " + std::to_string(kAccounts) + " accounts")) << *m;
        passed.push_back(std::stoi(rest));
    }
    // Close to a second of logout polled every 100 ms: a message for most accounts, never twice
    // for the same progress (a loaded machine may merge a few).
    EXPECT_GE(passed.size(), 2u) << ::testing::PrintToString(messages);
    for (std::size_t i = 0; i < passed.size(); ++i) {
        EXPECT_GE(passed[i], 1);
        EXPECT_LE(passed[i], kAccounts);
        if (i > 0) {
            EXPECT_GT(passed[i], passed[i - 1]);
        }
    }
    EXPECT_EQ(logoutProgressMessage(3, 4000), "EXTEND_TIMEOUT_USEC=300000000\nSTATUS=logging out: 3 of 4000 accounts");
}

TEST_F(Server, TwoShardsBringEveryAccountOnlineOnce) {
    writeSettings(5);
    const std::string before = readFile(dir / "TavrelData.jh");
    RunnerProcess first({"--dir", dir.string(), "--time-scale", "0.001", "--shard", "0/2"});
    RunnerProcess second({"--dir", dir.string(), "--time-scale", "0.001", "--shard", "1/2"});
    // Rows are the accounts' places in the whole list.
    for (const char* row : {"0", "2", "4"})
        ASSERT_TRUE(first.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s))
            << row << " " << first.errorText() << ::testing::PrintToString(first.lines());
    for (const char* row : {"1", "3"})
        ASSERT_TRUE(second.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s))
            << row << " " << second.errorText() << ::testing::PrintToString(second.lines());
    // Let a few more passes go by: nobody logs in twice.
    ASSERT_TRUE(first.waitForLine("cell\t4\t4\t存点:完成", 30s));
    ASSERT_TRUE(second.waitForLine("cell\t3\t4\t存点:完成", 30s));
    first.signal(SIGINT);
    second.signal(SIGINT);
    EXPECT_EQ(first.waitExit(30s), 0) << first.errorText();
    EXPECT_EQ(second.waitExit(30s), 0) << second.errorText();

    std::map<std::string, int> logins;
    for (const auto& entry : journal().entriesFor("login.asp"))
        if (entry.method == "POST") ++logins[entry.body.substr(0, entry.body.find('&'))];
    EXPECT_EQ(logins,
              (std::map<std::string, int>{
                  {"name=hero01", 1}, {"name=hero02", 1}, {"name=hero03", 1}, {"name=hero04", 1}, {"name=hero05", 1}}));
    for (const auto& line : first.lines())
        EXPECT_FALSE(line.starts_with("cell\t1\t") || line.starts_with("cell\t3\t")) << line;
    for (const auto& line : second.lines())
        EXPECT_FALSE(line.starts_with("cell\t0\t") || line.starts_with("cell\t2\t")) << line;
    // Shards never write the shared file.
    EXPECT_EQ(readFile(dir / "TavrelData.jh"), before);
}

TEST(ShardRouting, GroupsFollowThePlaceInTheWholeList) {
    CTavrelData root;
    root.accounts.resize(3);
    RunState run(1, makeRunPlan(root), nullptr);  // no loop: groups only
    run.accountGroupSize = 2;
    run.globalIndex = {1, 3, 5};  // shard 1/2 of six accounts
    EXPECT_EQ(run.groupOf(0), 0);
    EXPECT_EQ(run.groupOf(1), 1);
    EXPECT_EQ(run.groupOf(2), 2);
    run.globalIndex.clear();
    EXPECT_EQ(run.groupOf(2), 1);
}

}  // namespace
}  // namespace tavrel::test

namespace tavrel::test {
namespace {

// The dashboard's change reaches the running fleet as the control channel's does: applied (the
// account goes offline and stays out), counted in /metrics and logged with the dashboard as the
// asker; the read-only token and a foreign page change nothing, nor does a bad file.
TEST_F(Server, TheDashboardPausesAnAccountOfTheRunningFleet) {
    writeSettings(2);
    const fs::path tokenFile = dir / "token";
    const fs::path readTokenFile = dir / "read-token";
    writeFile(tokenFile, "0123456789abcdef0123\n");
    writeFile(readTokenFile, "reader-0123456789abcdef\n");
    fs::permissions(tokenFile, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(readTokenFile, fs::perms::owner_read | fs::perms::owner_write);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001", "--status", "127.0.0.1:0",
                          "--status-token-file", tokenFile.string(), "--status-read-token-file",
                          readTokenFile.string()});
    const int status = statusPort(runner);
    ASSERT_GT(status, 0) << runner.errorText();
    for (const char* row : {"0", "1"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    const std::string settingsBefore = readFile(dir / "TavrelData.jh");

    httplib::Client client("127.0.0.1", status);
    const std::string origin = "http://127.0.0.1:" + std::to_string(status);
    const auto post = [&](const std::string& path, const std::string& body, const std::string& token,
                          const std::string& from) {
        httplib::Headers headers{{"Authorization", "Bearer " + token}};
        if (!from.empty()) headers.emplace("Origin", from);
        const auto reply = client.Post(path, headers, body, "text/plain; charset=utf-8");
        return reply ? reply->status : 0;
    };
    EXPECT_EQ(post("/actions/pause", "hero02\n", "reader-0123456789abcdef", origin), 403);
    EXPECT_EQ(post("/actions/pause", "hero02\n", "0123456789abcdef0123", "http://attacker.example"), 403);
    EXPECT_EQ(post("/actions/pause", "hero02\n", "0123456789abcdef0123", ""), 403);
    EXPECT_EQ(post("/actions/import", "name,password,room,tasks\nhero09\n", "0123456789abcdef0123", origin), 409);
    EXPECT_EQ(readFile(dir / "TavrelData.jh"), settingsBefore);
    EXPECT_EQ(post("/actions/pause", "hero02\n", "0123456789abcdef0123", origin), 200);
    ASSERT_TRUE(runner.waitForLine("cell\t1\t1\t已暂停", 30s));

    client.set_bearer_token_auth("reader-0123456789abcdef");
    nlohmann::json doc;
    for (int i = 0; i < 300; ++i) {
        const auto accounts = client.Get("/accounts.json");
        ASSERT_TRUE(accounts);
        doc = nlohmann::json::parse(accounts->body);
        if (doc["accounts"][1]["state"] == "offline") break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(doc["accounts"][1]["state"], "offline");
    EXPECT_EQ(doc["accounts"][0]["state"], "online");
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("\ntavrel_live_changes_total{command=\"pause\"} 1\n"), std::string::npos)
        << metrics->body;
    // Only the bad file reached the fleet; the others were refused at the door.
    EXPECT_NE(metrics->body.find("\ntavrel_live_changes_refused_total 1\n"), std::string::npos) << metrics->body;
    const std::string log = readFile(dir / "tavrel-control.log");
    EXPECT_NE(log.find(" dashboard 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find(" pause: paused hero02"), std::string::npos) << log;
    EXPECT_NE(readFile(dir / "TavrelData.jh.paused").find("hero02\n"), std::string::npos);

    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
}

// A dashboard action while the start still waits for the login page shows a message like any live
// change; the runner goes on once the start is done, as it does without it.
TEST_F(Server, ADashboardActionDuringTheStartKeepsTheRunnerRunning) {
    writeSettings(2);
    const fs::path tokenFile = dir / "token";
    writeFile(tokenFile, "0123456789abcdef0123\n");
    fs::permissions(tokenFile, fs::perms::owner_read | fs::perms::owner_write);
    // The start's first request is the login page: it answers after 3 s.
    sim().setFault("*", {.delay = 3s, .times = 1});
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001", "--status", "127.0.0.1:0",
                          "--status-token-file", tokenFile.string()});
    const int status = statusPort(runner);
    ASSERT_GT(status, 0) << runner.errorText();
    httplib::Client client("127.0.0.1", status);
    const auto reply = client.Post(
        "/actions/pause",
        {{"Authorization", "Bearer 0123456789abcdef0123"}, {"Origin", "http://127.0.0.1:" + std::to_string(status)}},
        "hero02\n", "text/plain; charset=utf-8");
    ASSERT_TRUE(reply);
    // Answered while the start still waited: the game has seen at most the login page's request.
    EXPECT_LE(journal().size(), 1u);
    ASSERT_TRUE(runner.waitForLine(
        [](const std::string& l) { return l.starts_with("message\tlive change by dashboard 127.0.0.1:"); }, 30s));
    ASSERT_TRUE(runner.waitForLine("cell\t0\t1\t在线", 30s)) << runner.errorText();
    EXPECT_TRUE(runner.waitForLine(reply->status == 200 ? "cell\t1\t1\t已暂停" : "cell\t1\t1\t在线", 30s))
        << reply->status << " " << reply->body;
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
    std::printf("the pause during the start: %d %s", reply->status, reply->body.c_str());
}

}  // namespace
}  // namespace tavrel::test
