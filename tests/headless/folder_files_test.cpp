// The files of the runner's folder end to end: whatever stands at the name of a file the runner
// reads at its start, the start ends at once with the reason on one line; a link planted at the
// paused file is replaced, never written through; what a refused control request names reaches
// the control log and the asker escaped.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "headless/control_socket.h"
#include "in_process_command.h"
#include "runner_process.h"
#include "settings/records.h"
#include "sim/sim_fixture.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FolderFiles : public sim::SimulatorTest {
protected:
    void SetUp() override {
        sim::SimulatorTest::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("TAVREL_CONNECT_TO", ("127.0.0.1:" + std::to_string(port())).c_str(), 1);
        ::unsetenv("TAVREL_TIME_SCALE");
        char pattern[] = "/tmp/tavrel-folder-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        dir = base / "main";
        fs::create_directory(dir);
        CTavrelData root;
        root.settingsFolder = dir;
        root.parameter.loginPage = u"http://game.example.com/";
        root.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
        root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
        for (const char16_t* name : {u"hero01", u"hero02", u"hero03"})
            root.accounts.push_back(
                CAcc{.name = name, .password = u"pass" + std::u16string(name).substr(4), .room = u"江湖客栈"});
        root.saveSettings();
    }
    void TearDown() override {
        sim::SimulatorTest::TearDown();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }
    std::size_t loginPosts(const std::string& name) {
        const auto entries = journal().entries();
        return static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
            return e.method == "POST" && e.body.find("name=" + name + "&") != std::string::npos;
        }));
    }
    fs::path base, dir;
};

// A FIFO once hung the start for ever (the lock held, the first SIGTERM ignored); /dev/zero was
// read until memory ran out.
TEST_F(FolderFiles, WhatIsNoRegularFileStopsTheStartWithItsReason) {
    struct Kind {
        const char* label;
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    const Kind kinds[] = {
        {"FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "it is a FIFO, not a regular file"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }, "it is a folder, not a regular file"},
        {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); },
         "it is a symbolic link, which is not followed"},
    };
    for (const char* name : {"TavrelProxies.txt", "TavrelChoices.txt", "TavrelData.jh.paused"}) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(name) + " as a " + kind.label);
            const fs::path file = dir / name;
            kind.make(file);
            RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
            EXPECT_EQ(runner.waitExit(30s), 2);
            std::vector<std::string> said = runner.lines();
            const std::string errors = runner.errorText();
            for (std::size_t at = 0; at < errors.size();) {
                const std::size_t end = std::min(errors.find('\n', at), errors.size());
                said.push_back(errors.substr(at, end - at));
                at = end + 1;
            }
            const std::string reason = "cannot read " + file.string() + ": " + kind.reason;
            const auto line = std::find_if(said.begin(), said.end(),
                                           [&](const std::string& l) { return l.find(reason) != std::string::npos; });
            ASSERT_NE(line, said.end()) << errors;
            // One line says it, from its start.
            EXPECT_TRUE(line->starts_with("message\t") || line->starts_with("tavrel-headless: ")) << *line;
            EXPECT_EQ(loginPosts("hero01"), 0u);
            fs::remove_all(file);
        }
    }
}

// As root, one pause once replaced a linked /etc/shadow. A link planted while the runner runs is
// replaced by the list; names a refused request brings (ESC, CR, BEL, NUL) reach neither the
// control log nor the asker raw; a list written elsewhere, with a byte order mark, CR LF and
// blanks after a name, pauses its accounts at the next start.
TEST_F(FolderFiles, ThePausedListFollowsNoLinkAndNamesAreEscapedInTheControlLog) {
    const fs::path shadow = base / "shadow";
    const std::string secret = "root:$6$salt$hash:19000:0:99999:7:::\n";
    writePath(shadow, secret);
    ::chmod(shadow.c_str(), 0640);
    {
        RunnerProcess runner({"--dir", dir.string(), "--time-scale", "0.001"});
        ASSERT_TRUE(runner.waitForLine("cell\t1\t1\t在线", 30s)) << runner.errorText();
        const fs::path socket = dir / "TavrelData.jh.ctl";
        ControlReply reply;
        std::string error;
        for (int i = 0; i < 3000 && sendControlRequest(socket, {.command = "status", .body = {}}, reply, error) !=
                                        ControlSend::answered;
             ++i)
            ::usleep(10000);
        fs::create_symlink(shadow, dir / "TavrelData.jh.paused");

        ASSERT_EQ(sendControlRequest(socket, {.command = "pause", .body = "hero02\n"}, reply, error),
                  ControlSend::answered)
            << error;
        EXPECT_TRUE(reply.ok) << reply.text;
        const std::string forged = std::string("ghost\x1b[2J\r03:00:00 uid 0 pause: paused root\x07") + '\0' +
                                   "\xc2\x9b" + "31m" + "\xe2\x80\xae" + "gnp.exe";
        ASSERT_EQ(sendControlRequest(socket, {.command = "pause", .body = forged + "\n"}, reply, error),
                  ControlSend::answered)
            << error;
        EXPECT_FALSE(reply.ok);
        ASSERT_EQ(sendControlRequest(socket, {.command = "x\x1b]0;owned\x07", .body = {}}, reply, error),
                  ControlSend::answered)
            << error;
        EXPECT_FALSE(reply.ok);
        for (const char raw : {'\x1b', '\r', '\x07', '\0'}) EXPECT_EQ(reply.text.find(raw), std::string::npos);

        runner.signal(SIGINT);
        ASSERT_EQ(runner.waitExit(60s), 0) << runner.errorText();
        for (const std::string& line : runner.lines())
            for (const char raw : {'\x1b', '\r', '\x07'}) EXPECT_EQ(line.find(raw), std::string::npos) << line;
    }
    EXPECT_EQ(readPath(shadow), secret);
    struct stat st {};
    ASSERT_EQ(::stat(shadow.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat((dir / "TavrelData.jh.paused").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readPath(dir / "TavrelData.jh.paused"), "hero02\n");

    const std::string log = readPath(dir / "tavrel-control.log");
    for (const std::string& raw :
         std::vector<std::string>{"\x1b", "\r", "\x07", std::string(1, '\0'), "\xc2\x9b", "\xe2\x80\xae"})
        EXPECT_EQ(log.find(raw), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
    EXPECT_NE(log.find("pause: paused hero02\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("no account ghost\\x1b[2J\\r03:00:00 uid 0 pause: paused root\\x07\\x00\\u009b31m\\u202egnp.exe; "
                 "nothing paused\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("unknown command x\\x1b]0;owned\\x07\n"), std::string::npos) << log;

    // Written by hand elsewhere: both accounts stay out at the next start.
    writePath(dir / "TavrelData.jh.paused", "\xEF\xBB\xBFhero01 \r\nhero02\t\r\n\r\n");
    const std::size_t before = loginPosts("hero01") + loginPosts("hero02");
    RunnerProcess again({"--dir", dir.string(), "--time-scale", "0.001"});
    ASSERT_TRUE(again.waitForLine("cell\t0\t1\t已暂停", 30s)) << again.errorText();
    ASSERT_TRUE(again.waitForLine("cell\t1\t1\t已暂停", 30s)) << again.errorText();
    ASSERT_TRUE(again.waitForLine("cell\t2\t1\t在线", 30s)) << again.errorText();
    EXPECT_EQ(loginPosts("hero01") + loginPosts("hero02"), before);
    again.signal(SIGINT);
    EXPECT_EQ(again.waitExit(60s), 0) << again.errorText();
}

}  // namespace
}  // namespace tavrel::test
