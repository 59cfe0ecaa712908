// tavrel-headless end to end: the output lines of a run, the logout on every stop signal and with
// a closed output, the exit codes of missing settings, an empty list and a failed start, and the
// immediate exit on a second signal.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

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
    void writeSettings(int count, bool withPigFarm = true) { writeSettingsIn(dir, count, withPigFarm); }
    void writeSettingsIn(const std::filesystem::path& folder, int count, bool withPigFarm = true) {
        CTavrelData root;
        root.settingsFolder = folder;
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

    std::size_t accountsInSettings() const { return accountsIn(dir); }
    static std::size_t accountsIn(const std::filesystem::path& folder) {
        CTavrelData root;
        root.settingsFolder = folder;
        root.loadSettings();
        return root.accounts.size();
    }

    // Every save replaces the file by a new one: a changed inode is a save.
    ino_t settingsInode() const {
        struct stat st {};
        return ::stat((dir / "TavrelData.jh").c_str(), &st) == 0 ? st.st_ino : 0;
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
    // The folder is left as it was: no lock file either.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    RunnerProcess noFolder({"--dir", (dir / "missing").string()});
    EXPECT_EQ(noFolder.waitExit(30s), 2);
    EXPECT_NE(noFolder.errorText().find("not started: no folder " + (dir / "missing").string()), std::string::npos)
        << noFolder.errorText();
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

// `tavrel-headless | reader` whose reader went away: the next write fails, the runner says so once
// and goes on (a write-failure signal sent by hand does not end it either), and a stop still logs
// every account out and saves.
TEST_F(Runner, AClosedOutputKeepsItRunningAndTheStopStillLogsOut) {
    writeSettings(3);
    RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    const ino_t started = settingsInode();
    runner.closeOutput();
    // The login pass comes every 300 ms at this scale and writes its save points to the list.
    ASSERT_TRUE(runner.waitForError("the output cannot be written", 30s)) << runner.errorText();
    runner.signal(SIGPIPE);
    runner.signal(SIGXFSZ);
    // Still at work: later passes reach the game.
    const std::size_t saves = journal().entriesFor("chat/savevalue.asp").size();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (journal().entriesFor("chat/savevalue.asp").size() < saves + 3 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_GE(journal().entriesFor("chat/savevalue.asp").size(), saves + 3);
    runner.signal(SIGTERM);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
    EXPECT_TRUE(waitForExits(3));
    EXPECT_FALSE(game().isLoggedIn("hero01"));
    EXPECT_NE(settingsInode(), started);
    EXPECT_EQ(accountsInSettings(), 3u);
    const std::string err = runner.errorText();
    EXPECT_NE(err.find("logging out: 3 of 3 accounts"), std::string::npos) << err;
    const std::size_t said = err.find("the output cannot be written");
    EXPECT_EQ(err.find("the output cannot be written", said + 1), std::string::npos) << "said once: " << err;
}

// What a terminal that hangs up, a service manager or a user's kill sends to stop a program: each
// logs out and saves as SIGTERM does.
TEST_F(Runner, EveryStopSignalLogsOutAndSaves) {
    writeSettings(3);
    for (const int stop : {SIGHUP, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(stop);
        const std::size_t exits = journal().entriesFor("exit.asp").size();
        RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.01"});
        for (const char* row : {"0", "1", "2"})
            ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
        const ino_t started = settingsInode();
        runner.signal(stop);
        EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
        EXPECT_NE(settingsInode(), started);
        EXPECT_TRUE(waitForExits(exits + 3));
        EXPECT_FALSE(game().isLoggedIn("hero03"));
        EXPECT_EQ(runner.lines().back(), "color\t2\t#ffffff");
        EXPECT_EQ(accountsInSettings(), 3u);
    }
}

// A folder whose settings file is a link to another folder's file (the shard layout): a runner
// there, a runner or an import on the other folder take one lock, so an import waits for the
// runner's last save instead of being undone by it.
TEST_F(Runner, ALinkedSettingsFileSharesTheLockOfItsTarget) {
    namespace fs = std::filesystem;
    const fs::path shared = dir / "shared", linked = dir / "linked";
    fs::create_directories(shared);
    fs::create_directories(linked);
    writeSettingsIn(shared, 3);
    fs::create_symlink("../shared/TavrelData.jh", linked / "TavrelData.jh");
    const fs::path csv = dir / "more.csv";
    std::ofstream(csv) << "name,password,room,tasks\nhero04,pass04,江湖客栈,\n";

    RunnerProcess runner({"--dir", linked.string(), "--time-scale", "0.01"});
    for (const char* row : {"0", "1", "2"})
        ASSERT_TRUE(runner.waitForLine(std::string("cell\t") + row + "\t1\t在线", 30s)) << row;
    {
        RunnerProcess second({"--dir", shared.string(), "--time-scale", "0.01"});
        EXPECT_EQ(second.waitExit(30s), 2);
        EXPECT_NE(second.errorText().find("not started: " + shared.string() + " is in use by another tavrel program"),
                  std::string::npos)
            << second.errorText();
    }
    {
        // The runner that holds the target takes the import itself, through its control socket
        // beside the target (an import refused or waiting for a lock holder without one is
        // Bulk.ImportRefusesOrWaitsWhileTheFolderIsInUse).
        RunnerProcess import({"import", "--dir", shared.string(), csv.string()});
        EXPECT_EQ(import.waitExit(30s), 0) << import.errorText();
    }
    EXPECT_TRUE(fs::exists(shared / "TavrelData.jh.ctl"));
    EXPECT_FALSE(fs::exists(linked / "TavrelData.jh.ctl"));
    EXPECT_EQ(accountsIn(shared), 4u);
    ASSERT_TRUE(runner.waitForLine("cell\t3\t1\t在线", 30s));
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(30s), 0) << runner.errorText();
    // The runner's last save keeps the import.
    EXPECT_EQ(accountsIn(shared), 4u);
    EXPECT_TRUE(fs::is_symlink(linked / "TavrelData.jh"));
}

// A lock path that cannot be opened (a folder there, or a symbolic link, never followed) keeps
// every writer out, and shards too: running without the lock could write the folder twice.
TEST_F(Runner, ALockPathThatCannotBeOpenedIsRefused) {
    namespace fs = std::filesystem;
    writeSettings(2);
    const fs::path lockPath = dir / "TavrelData.jh.lock";
    const fs::path elsewhere = dir / "elsewhere";
    const fs::path csv = dir / "more.csv";
    std::ofstream(csv) << "name,password,room,tasks\nhero04,pass04,江湖客栈,\n";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* cause;
    } cases[] = {
        {"folder", [&] { fs::create_directory(lockPath); }, "it is a folder"},
        {"symbolic link", [&] { fs::create_symlink(elsewhere, lockPath); }, "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lockPath);
        c.make();
        const std::string reason = "cannot open the lock file " + lockPath.string() + ": " + c.cause;
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--shard", "0/2"}}) {
            std::vector<std::string> args = {"--dir", dir.string(), "--time-scale", "0.01"};
            args.insert(args.end(), extra.begin(), extra.end());
            RunnerProcess runner(args);
            EXPECT_EQ(runner.waitExit(30s), 2);
            EXPECT_NE(runner.errorText().find("not started: " + reason), std::string::npos) << runner.errorText();
            EXPECT_TRUE(runner.lines().empty());
        }
        RunnerProcess import({"import", "--dir", dir.string(), csv.string()});
        EXPECT_EQ(import.waitExit(30s), 1);
        EXPECT_NE(import.errorText().find("nothing imported: " + reason), std::string::npos) << import.errorText();
        EXPECT_FALSE(fs::exists(elsewhere));
    }
    EXPECT_EQ(journal().size(), 0u);
    EXPECT_EQ(accountsInSettings(), 2u);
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
