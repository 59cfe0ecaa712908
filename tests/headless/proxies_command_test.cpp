// tavrel-headless proxies: import replaces the pool whole or not at all, list and the pool file
// never show a password, export gives them back, test goes through each proxy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "headless/proxy_commands.h"
#include "headless/runner.h"
#include "in_process_command.h"
#include "settings/proxy_pool.h"
#include "settings/settings_lock.h"
#include "sim/sim_fixture.h"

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
    EXPECT_NE(o.out.find("3 FAILED http://v@" + at(http) + ": refused the credentials (407)"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("4 FAILED http://" + at(hung) + ": 连接超时！"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("2 of 4 proxies answered"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("p,w"), std::string::npos);
    EXPECT_EQ(o.out.find("wrong"), std::string::npos);
    // The game saw the two that passed, each through its own proxy.
    std::set<std::uint16_t> carriers;
    for (const auto& e : journal().entries()) carriers.insert(e.proxyPort);
    EXPECT_EQ(carriers, (std::set<std::uint16_t>{http, socks}));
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
