// tavrel-headless end to end: the output lines of a run, the logout on SIGINT, the exit codes of
// missing settings, an empty list and a failed start, and the immediate exit on a second signal.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "runner_process.h"
#include "settings/records.h"
#include "sim/sim_fixture.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;

class Runner : public sim::SimulatorTest {
protected:
    void SetUp() override {
        sim::SimulatorTest::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("TAVREL_CONNECT_TO", ("127.0.0.1:" + std::to_string(port())).c_str(), 1);
        ::unsetenv("TAVREL_TIME_SCALE");
        char pattern[] = "/tmp/tavrel-headless-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        sim::SimulatorTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Settings for the simulator with the first `count` accounts of its world.
    void writeSettings(int count, bool withPigFarm = true) {
        CTavrelData root;
        root.settingsFolder = dir;
        root.parameter.loginPage = u"http://game.example.com/";
        root.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
        if (withPigFarm) root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
        for (int i = 1; i <= count; ++i) {
            const std::u16string n = i < 10 ? u"0" + std::u16string(1, char16_t(u'0' + i)) : u"10";
            root.accounts.emplace_back();
            root.accounts.back().name = u"hero" + n;
            root.accounts.back().password = u"pass" + n;
            root.accounts.back().room = u"江湖客栈";
        }
        root.saveSettings();
    }

    // Until the game has taken exactly n exit requests (they are done once sent, so the game may
    // take the last one a moment after the runner ended).
    bool waitForExits(std::size_t n) {
        journal().waitUntil(
            [&](const std::vector<sim::JournalEntry>& entries) {
                return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                              [](const auto& e) { return e.path == "exit.asp"; })) >= n;
            },
            10s);
        return journal().entriesFor("exit.asp").size() == n;
    }

    std::size_t accountsInSettings() const {
        CTavrelData root;
        root.settingsFolder = dir;
        root.loadSettings();
        return root.accounts.size();
    }

    std::filesystem::path dir;
};

TEST_F(Runner, RunsUntilInterruptedThenLogsOutAndSaves) {
    writeSettings(3);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
    ASSERT_TRUE(runner.started());
    // Every account comes online, and later passes make save points.
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    ASSERT_TRUE(runner.waitForLine("cell\t2\t4\t存点:完成", 30s));
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();

    const auto lines = runner.lines();
    // The list as the window fills it, before anything else.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2),
              (std::vector<std::string>{"cell\t0\t1\t离线", "cell\t0\t2\thero01"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "color\t0\t#b4eeb4"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "cell\t1\t4\t切换房间:完成"), lines.end());
    // The logout comes last: row 2 ends white and logged out.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"cell\t2\t4\t退出江湖:完成", "color\t2\t#ffffff"}));
    ASSERT_TRUE(waitForExits(3));
    EXPECT_FALSE(game().isLoggedIn("hero01"));
    EXPECT_EQ(accountsInSettings(), 3u);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "操作日志"));
    // The logout's progress, ending with all of them.
    EXPECT_NE(runner.errorText().find("logging out: 3 of 3 accounts"), std::string::npos) << runner.errorText();
}

// The lines of each row over a first pass and the logout, as scripts read them: the order per
// row is that of the engine's writes, time cells shown as <time>.
TEST_F(Runner, EachRowPrintsItsChangesInOrder) {
    writeSettings(3);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "1"});
    ASSERT_TRUE(runner.started());
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t4\t切换房间:完成", 30s)) << row;
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(60s), 0) << runner.errorText();
    for (int row = 0; row < 3; ++row) {
        const std::string r = std::to_string(row);
        const std::string name = "hero0" + std::to_string(row + 1);
        std::vector<std::string> seen;
        for (std::string line : runner.lines()) {
            if (line.rfind("cell\t" + r + "\t", 0) != 0 && line.rfind("color\t" + r + "\t", 0) != 0) continue;
            const std::string timeCell = "cell\t" + r + "\t3\t";
            if (line.rfind(timeCell, 0) == 0 && line.size() == timeCell.size() + 8) line = timeCell + "<time>";
            seen.push_back(line);
        }
        const std::vector<std::string> expected = {
            "cell\t" + r + "\t1\t离线",
            "cell\t" + r + "\t2\t" + name,
            "cell\t" + r + "\t3\t<time>",
            "cell\t" + r + "\t1\t在线",
            "cell\t" + r + "\t4\t登陆:成功",
            "color\t" + r + "\t#b4eeb4",
            "cell\t" + r + "\t4\t获取房间位置:成功",
            "cell\t" + r + "\t3\t<time>",
            "cell\t" + r + "\t4\t切换房间:完成",
            "cell\t" + r + "\t3\t<time>",
            "cell\t" + r + "\t1\t离线",
            "cell\t" + r + "\t4\t退出江湖:完成",
            "color\t" + r + "\t#ffffff",
        };
        EXPECT_EQ(seen, expected) << row;
    }
}

TEST_F(Runner, MissingSettingsExitWithTwo) {
    RunnerProcess runner({"--dir", dir.string()});
    EXPECT_EQ(runner.waitExit(30s), 2);
    EXPECT_NE(runner.errorText().find("no settings file"), std::string::npos) << runner.errorText();
    EXPECT_TRUE(runner.lines().empty());
}

TEST_F(Runner, AnEmptyAccountListExitsWithTwo) {
    writeSettings(0);
    RunnerProcess runner({"--dir", dir.string()});
    EXPECT_EQ(runner.waitExit(30s), 2);
    EXPECT_NE(runner.errorText().find("no accounts"), std::string::npos) << runner.errorText();
}

TEST_F(Runner, AFailedStartPrintsItsMessageAndExitsWithTwo) {
    writeSettings(2, false);
    RunnerProcess runner({"--dir", dir.string()});
    EXPECT_EQ(runner.waitExit(30s), 2);
    const auto lines = runner.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "message\t请先进行挂机参数和种花养猪的设置！");
    EXPECT_EQ(journal().size(), 0u);
}

TEST_F(Runner, ASecondSignalExitsAtOnceAndKeepsTheSettings) {
    writeSettings(10);
    // Real time: the logout takes 600 ms per account, row k is done about 0.6 k s after the signal.
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "1"});
    ASSERT_TRUE(runner.waitForLine("cell\t9\t1\t在线", 30s));
    runner.signal(SIGINT);
    // 3 s after the first signal: far enough apart to be a second request (2 s), and 2.4 s before
    // the last row's logout.
    ASSERT_TRUE(runner.waitForLine("cell\t5\t4\t退出江湖:完成", 30s));
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.waitExit(5s), 128 + SIGTERM);
    const auto lines = runner.lines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "cell\t9\t4\t退出江湖:完成"), lines.end());
    EXPECT_EQ(accountsInSettings(), 10u);
}

TEST_F(Runner, TwoSignalsAtOnceAreOneStopRequest) {
    writeSettings(3);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.01"});
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    // As `timeout -s TERM` may: to the process, then to its group.
    runner.signal(SIGTERM);
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
    ASSERT_TRUE(waitForExits(3));
    EXPECT_EQ(accountsInSettings(), 3u);
}

TEST_F(Runner, DamagedSettingsAreRefusedUnlessAcceptedThenKept) {
    writeSettings(3);
    const auto file = dir / "TavrelData.jh";
    const auto size = std::filesystem::file_size(file);
    std::filesystem::resize_file(file, size - 30);  // inside the third account
    const auto copies = [&] {
        std::vector<std::filesystem::path> list;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().starts_with("TavrelData.jh.damaged-")) list.push_back(e.path());
        return list;
    };
    {
        RunnerProcess runner({"--dir", dir.string()});
        EXPECT_EQ(runner.waitExit(30s), 2);
        EXPECT_NE(runner.errorText().find("read 2 accounts and 0 tasks"), std::string::npos) << runner.errorText();
        EXPECT_NE(runner.errorText().find("--accept-damaged"), std::string::npos) << runner.errorText();
        EXPECT_TRUE(runner.lines().empty());
        EXPECT_TRUE(copies().empty());
        EXPECT_EQ(std::filesystem::file_size(file), size - 30);
    }
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.01", "--accept-damaged"});
    ASSERT_TRUE(runner.waitForLine("cell\t1\t1\t在线", 30s));
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
    const auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(runner.errorText().find("the original file is kept as " + kept[0].string()), std::string::npos)
        << runner.errorText();
    EXPECT_EQ(std::filesystem::file_size(kept[0]), size - 30);
    EXPECT_EQ(accountsInSettings(), 2u);
}

TEST_F(Runner, UnusableSettingsFilesNameTheCause) {
    const auto file = dir / "TavrelData.jh";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* message;
    } cases[] = {
        {"0 bytes", [&] { std::ofstream(file, std::ios::binary); }, "is empty (0 bytes)"},
        {"a folder", [&] { std::filesystem::create_directory(file); }, "is a folder"},
        {"garbage", [&] { std::ofstream(file, std::ios::binary) << std::string(3000, 'Z'); }, "is not a settings file"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(file);
        c.make();
        RunnerProcess runner({"--dir", dir.string()});
        EXPECT_EQ(runner.waitExit(30s), 2) << c.what;
        EXPECT_NE(runner.errorText().find(c.message), std::string::npos) << c.what << ": " << runner.errorText();
    }
}

TEST_F(Runner, AFailedSaveAtTheEndWarnsAndExitsNonZero) {
    writeSettings(2);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.01"});
    ASSERT_TRUE(runner.waitForLine("cell\t1\t1\t在线", 30s));
    // The folder goes away under the runner: the save at the end cannot create its file.
    const auto moved = dir.string() + "-moved";
    std::filesystem::rename(dir, moved);
    runner.signal(SIGINT);
    const int status = runner.waitExit(30s);
    std::filesystem::rename(moved, dir);
    EXPECT_EQ(status, 3);
    EXPECT_NE(runner.errorText().find("the settings were not saved"), std::string::npos) << runner.errorText();
}

TEST_F(Runner, HelpPrintsTheUsage) {
    for (const char* flag : {"-h", "--help"}) {
        RunnerProcess runner({flag});
        EXPECT_EQ(runner.waitExit(30s), 0) << flag;
        const auto lines = runner.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines[0].starts_with("usage: tavrel-headless")) << lines[0];
    }
}

TEST_F(Runner, BadArgumentsExitWithTwo) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--time-scale", "0"},
                                                 std::vector<std::string>{"--dir"}, std::vector<std::string>{"-x"}}) {
        RunnerProcess runner(args);
        EXPECT_EQ(runner.waitExit(30s), 2) << args[0];
        EXPECT_NE(runner.errorText().find("usage: tavrel-headless"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavrel::test
