// tavrel-headless proxies: import replaces the pool whole or not at all, list and the pool file
// never show a password, export gives them back, test goes through each proxy; with a runner on
// the folder, list shows how each connection of its run fares.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "headless/control_commands.h"
#include "headless/proxy_commands.h"
#include "headless/runner.h"
#include "in_process_command.h"
#include "runner_process.h"
#include "settings/proxy_pool.h"
#include "settings/records.h"
#include "settings/settings_lock.h"
#include "sim/sim_fixture.h"
#include "support/utf.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

Outcome proxies(std::vector<std::string> args) {
    args.insert(args.begin(), "proxies");
    return runInProcess(runProxyCommand, args);
}

class ProxiesCommand : public sim::SimulatorTest {
protected:
    void SetUp() override {
        sim::SimulatorTest::SetUp();
        char pattern[] = "/tmp/tavrel-proxies-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        dir = base / "main";
        fs::create_directory(dir);
        ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TAVREL_CONNECT_TO");
        std::error_code ec;
        fs::remove_all(base, ec);
        sim::SimulatorTest::TearDown();
    }
    Outcome import(const std::string& lines) {
        writePath(base / "in.txt", lines);
        return proxies({"import", "--dir", dir.string(), (base / "in.txt").string()});
    }
    fs::path pool() const { return dir / "TavrelProxies.txt"; }

    fs::path base, dir;
};

const std::string kPool =
    "# two proxies\n"
    "http://10.0.0.1:8080\n"
    "socks5h://alice:se%3Acr%40et%2C1@proxy.example.net:1080\n";

TEST_F(ProxiesCommand, ListMasksThePasswordAndExportGivesItBack) {
    const Outcome imported = import(kPool);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.out.find("imported 2 proxies"), std::string::npos) << imported.out;
    // At rest the password is protected.
    const std::string stored = readPath(pool());
    EXPECT_EQ(stored.find("se%3Acr"), std::string::npos) << stored;
    EXPECT_NE(stored.find("socks5h://alice:tavrel-protected"), std::string::npos) << stored;

    const Outcome list = proxies({"list", "--dir", dir.string()});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("socks5h"), std::string::npos);
    EXPECT_NE(list.out.find("proxy.example.net"), std::string::npos);
    EXPECT_NE(list.out.find("alice"), std::string::npos);
    EXPECT_NE(list.out.find("***"), std::string::npos);
    EXPECT_EQ(list.out.find("se:cr"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("se%3Acr"), std::string::npos) << list.out;

    const Outcome all = proxies({"export", "--dir", dir.string()});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out, "http://10.0.0.1:8080\nsocks5h://alice:se%3Acr%40et%2C1@proxy.example.net:1080\n");
    const Outcome bare = proxies({"export", "--dir", dir.string(), "--without-passwords"});
    EXPECT_EQ(bare.out, "http://10.0.0.1:8080\nsocks5h://alice@proxy.example.net:1080\n");

    const Outcome toFile = proxies({"export", "--dir", dir.string(), (base / "out.txt").string()});
    ASSERT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(readPath(base / "out.txt"), all.out);
    struct stat st {};
    ASSERT_EQ(::stat((base / "out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProxiesCommand, ABadFileChangesNothing) {
    ASSERT_EQ(import(kPool).status, 0);
    const std::string before = readPath(pool());
    const std::pair<std::string, std::string> cases[] = {
        {"http://10.0.0.9:1\nnot a proxy\n", "in.txt:2: not a proxy URL"},
        {"http://10.0.0.9:1\nftp://10.0.0.9:21\n", "in.txt:2: unknown scheme \"ftp\""},
        {"socks5://10.0.0.9\n", "in.txt:1: missing port"},
        {"http://10.0.0.9:1\n\nhttp://10.0.0.9:1\n", "in.txt:3: duplicate of line 1"},
    };
    for (const auto& [lines, reason] : cases) {
        const Outcome o = import(lines);
        EXPECT_EQ(o.status, 1) << lines;
        EXPECT_NE(o.err.find(reason), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("nothing imported"), std::string::npos) << o.err;
        EXPECT_EQ(readPath(pool()), before);
    }
    // A folder held by a runner is refused as well.
    std::string problem;
    const SettingsLock held = SettingsLock::take(dir, SettingsLock::Wait::no, problem);
    ASSERT_TRUE(held.held()) << problem;
    const Outcome busy = import("http://10.0.0.9:1\n");
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.err.find("nothing imported"), std::string::npos) << busy.err;
    EXPECT_EQ(readPath(pool()), before);
}

// A folder in the pool's place once ended `proxies list` on an uncaught exception, /dev/zero in
// bad_alloc, a FIFO in a hang; a user name with a bidi override or a C1 control reached the
// terminal raw. Each is now one line, and the exit says it failed.
TEST_F(ProxiesCommand, APoolThatCannotBeTakenIsOneLineAndNothingRaw) {
    const struct {
        const char* label;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(pool()); },
         "cannot read " + pool().string() + ": it is a folder, not a regular file"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(pool().c_str(), 0600), 0); },
         "cannot read " + pool().string() + ": it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", pool()); },
         "cannot read " + pool().string() + ": it is a symbolic link, which is not followed"},
        {"a bidi override in a user name", [&] { writePath(pool(), "socks5://%E2%80%AEnimda@h:1080\n"); },
         pool().string() + ":1: the user name holds U+202E, a control or invisible character"},
        {"a C1 control in a user name", [&] { writePath(pool(), "\xEF\xBB\xBFsocks5://%C2%9B2J@h:1080\n"); },
         pool().string() + ":1: the user name holds U+009B, a control or invisible character"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(pool());
        c.make();
        for (const char* verb : {"list", "export", "test"}) {
            const Outcome o = proxies({verb, "--dir", dir.string()});
            EXPECT_EQ(o.status, 1) << verb;
            EXPECT_EQ(o.err.rfind("tavrel-headless: " + c.reason, 0), 0u) << verb << ": " << o.err;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
            for (const std::string raw : {"\xe2\x80\xae", "\xc2\x9b"})
                EXPECT_EQ((o.out + o.err).find(raw), std::string::npos) << verb;
        }
    }
    // The file to import is read the same way.
    fs::remove_all(pool());
    ASSERT_EQ(::mkfifo((base / "in.fifo").c_str(), 0600), 0);
    const Outcome fifo = proxies({"import", "--dir", dir.string(), (base / "in.fifo").string()});
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fifo.err,
              "tavrel-headless: cannot read " + (base / "in.fifo").string() + ": it is a FIFO, not a regular file\n");
    EXPECT_FALSE(fs::exists(pool()));
}

TEST_F(ProxiesCommand, TestGoesThroughEachProxyAndNamesTheOnesThatFail) {
    const std::uint16_t http = sim().addProxy({.user = "u", .password = "p,w"});
    const std::uint16_t socks = sim().addProxy({.kind = sim::ProxyKind::Socks5});
    const std::uint16_t hung = sim().addProxy({});
    ASSERT_TRUE(sim().setProxyMode(hung, sim::ProxyMode::Refuse));
    const auto at = [](std::uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
    ASSERT_EQ(import("http://u:p%2Cw@" + at(http) + "\nsocks5h://" + at(socks) + "\nhttp://u:wrong@" + at(http) + "x\n")
                  .status,
              1);  // "x" after the port: no such port
    ASSERT_EQ(import("http://u:p%2Cw@" + at(http) + "\nsocks5h://" + at(socks) + "\nhttp://v:wrong@" + at(http) +
                     "\nhttp://" + at(hung) + "\n")
                  .status,
              0);
    const Outcome o = proxies({"test", "--dir", dir.string(), "--url", sim::SimulatorTest::url(""), "--parallel", "2"});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("1 ok http://u@" + at(http) + ": 连接成功 耗时："), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("2 ok socks5h://" + at(socks) + ": 连接成功"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("3 FAILED http://v@" + at(http) + ": 代理验证失败！ (407, "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("4 FAILED http://" + at(hung) + ": 连接被拒绝！ ("), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("2 of 4 proxies answered"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("p,w"), std::string::npos);
    EXPECT_EQ(o.out.find("wrong"), std::string::npos);
    // The game saw the two that passed, each through its own proxy.
    std::set<std::uint16_t> carriers;
    for (const auto& e : journal().entries()) carriers.insert(e.proxyPort);
    EXPECT_EQ(carriers, (std::set<std::uint16_t>{http, socks}));
}

// The lines come in the pool's order whatever order the tests end in (the first proxy trickles
// its answer, the others end at once); an answer's line gives its time once, a failure's names
// what stopped it: a refused port, a SOCKS5 proxy refusing the credentials.
TEST_F(ProxiesCommand, TestPrintsThePoolsOrderAndNamesWhatStoppedEachProxy) {
    using namespace std::chrono_literals;
    const std::uint16_t slow = sim().addProxy({.trickleEvery = 10ms});
    ASSERT_TRUE(sim().setProxyMode(slow, sim::ProxyMode::Trickle));
    const std::uint16_t socks = sim().addProxy({.kind = sim::ProxyKind::Socks5, .user = "u", .password = "pw"});
    const std::uint16_t closed = sim().addProxy({});
    ASSERT_TRUE(sim().setProxyMode(closed, sim::ProxyMode::Refuse));
    const auto at = [](std::uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
    ASSERT_EQ(import("http://" + at(slow) + "\nsocks5h://v:nope@" + at(socks) + "\nhttp://" + at(closed) +
                     "\nsocks5h://u:pw@" + at(socks) + "\n")
                  .status,
              0);
    const Outcome o = proxies({"test", "--dir", dir.string(), "--url", sim::SimulatorTest::url(""), "--parallel", "4"});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u) << o.out;
    const std::string expected[] = {
        "1 ok http://" + at(slow) + ": 连接成功 耗时：",
        "2 FAILED socks5h://v@" + at(socks) + ": 代理验证失败！ (",
        "3 FAILED http://" + at(closed) + ": 连接被拒绝！ (",
        "4 ok socks5h://u@" + at(socks) + ": 连接成功 耗时：",
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(lines[i].starts_with(expected[i])) << lines[i] << "\nexpected " << expected[i];
        const bool ok = lines[i].find(" ok ") != std::string::npos;
        // The time once: in the answer's text, or after a failure's.
        EXPECT_EQ(lines[i].find(" ms)") == std::string::npos, ok) << lines[i];
        EXPECT_EQ(lines[i].find("ms"), lines[i].rfind("ms")) << lines[i];
    }
    EXPECT_EQ(lines[4], "2 of 4 proxies answered");
    EXPECT_EQ(o.out.find("nope"), std::string::npos);
}

// The line of `connection` in a table, or "" when it has none.
std::string lineOf(const std::string& table, const std::string& connection) {
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + connection + " ") != std::string::npos) return line;
    return {};
}

// A runner whose second proxy (from the pool, with a password) refuses every connection: list
// shows it down with what went wrong, the others up, and never the password; status says which
// choices are in force, the choices file's and the flag's.
TEST_F(ProxiesCommand, ListShowsTheRunnersConnectionsAndStatusItsChoices) {
    using namespace std::chrono_literals;
    const std::uint16_t live = sim().addProxy({});
    const std::uint16_t dead = sim().addProxy({.user = "u", .password = "hunter2"});
    ASSERT_TRUE(live && dead);
    ASSERT_TRUE(sim().setProxyMode(dead, sim::ProxyMode::Refuse));
    const auto at = [](std::uint16_t p) { return "127.0.0.1:" + std::to_string(p); };
    ASSERT_EQ(import("http://u:hunter2@" + at(dead) + "\n").status, 0);
    CTavrelData root;
    root.settingsFolder = dir;
    root.parameter.loginPage = fromUtf8(url(""));
    root.parameter.chatRoomPage = fromUtf8(url("chat/jhlt.asp"));
    root.flowerPig.pigFarmPage = fromUtf8(url("pig/hua.asp"));
    root.proxySetting = {.useProxy = 1, .accountsPerIp = u"1", .proxies = {fromUtf8(at(live))}};
    root.accounts = {CAcc{.name = u"hero01", .password = u"pass01"}, CAcc{.name = u"hero02", .password = u"pass02"}};
    ASSERT_TRUE(root.saveSettings().ok);
    writePath(dir / "TavrelChoices.txt", "walks_per_address=1\n");
    ::setenv("TAVREL_CONNECT_TO", at(port()).c_str(), 1);
    ::unsetenv("TAVREL_TIME_SCALE");

    // Without a runner, the pool alone.
    const Outcome alone = proxies({"list", "--dir", dir.string()});
    EXPECT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out.find("connections of the running runner"), std::string::npos) << alone.out;

    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001", "--failover"});
    ASSERT_TRUE(runner.started());
    ASSERT_TRUE(runner.waitForLine("cell\t0\t1\t在线", 30s)) << runner.errorText();
    const std::string deadName = "http://u@" + at(dead);
    Outcome list;
    for (int tries = 0; tries < 600; ++tries) {
        list = proxies({"list", "--dir", dir.string()});
        if (lineOf(list.out, deadName).find(" down ") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("1 proxies in"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("connections of the running runner"), std::string::npos) << list.out;
    const std::string down = lineOf(list.out, deadName);
    EXPECT_NE(down.find(" down "), std::string::npos) << list.out;
    EXPECT_NE(down.find("Couldn't connect to server"), std::string::npos) << list.out;
    EXPECT_NE(lineOf(list.out, "direct").find(" up "), std::string::npos) << list.out;
    EXPECT_NE(lineOf(list.out, "http://" + at(live)).find(" up "), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("hunter2"), std::string::npos) << list.out;

    const Outcome status = runInProcess(runControlCommand, {"status", "--dir", dir.string()});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("walks per address: on, failover: on\n"), std::string::npos) << status.out;
    const Outcome json = runInProcess(runControlCommand, {"status", "--dir", dir.string(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["walks_per_address"], true);
    EXPECT_EQ(parsed["failover"], true);
    ASSERT_EQ(parsed["connections"].size(), 3u);
    EXPECT_EQ(parsed["connections"][2]["name"], deadName);
    EXPECT_EQ(parsed["connections"][2]["state"], "down");
    EXPECT_EQ(json.out.find("hunter2"), std::string::npos);

    runner.signal(SIGTERM);
    EXPECT_EQ(runner.waitExit(60s), 0) << runner.errorText();
}

TEST(ProxiesUsage, NamedInTheHelp) {
    const std::string help = headlessUsage();
    EXPECT_NE(help.find("tavrel-headless proxies import [--dir DIR] [--wait] FILE"), std::string::npos);
    EXPECT_NE(help.find("tavrel-headless proxies test"), std::string::npos);
    EXPECT_NE(help.find("WITH the passwords"), std::string::npos);
    const Outcome o = proxies({"frobnicate"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("unknown proxies command frobnicate"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace tavrel::test
