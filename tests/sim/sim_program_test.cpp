// The tavrel-sim program: prints its port, serves the world it was given, journals to a file and
// stops on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_client.h"
#include "sim_test_util.h"

namespace tavrel::sim {
namespace {

// Runs the simulator as a separate process and checks what can be seen from outside: its first
// output line, its answers, its journal file and its exit status. The calls have an order: start()
// launches the child with its standard output on a pipe, firstLine() waits for the port, and
// stop() ends the child and returns its wait status. The journal is read only after stop(). The
// second test needs no client, since there the program is expected to end by itself.
struct Program {
    pid_t pid = -1;
    std::FILE* out = nullptr;

    bool start(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            std::string binary = TAVREL_SIM_BINARY;
            argv.push_back(binary.data());
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(binary.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its copy of the write end by now. That lets firstLine() see end of
        // file if the child dies; should execv fail, the child exits with 127, the line is empty
        // and the port check fails instead of hanging.
        out = ::fdopen(fds[0], "r");
        return pid > 0 && out;
    }
    std::string firstLine() {
        char buf[64] = {};
        return std::fgets(buf, sizeof buf, out) ? std::string(buf) : std::string{};
    }
    int stop() {
        int status = -1;
        // Resetting pid and out makes a second call harmless, as when the destructor follows an
        // explicit stop(). Without it, the signal could go to a process id that has already been
        // reaped.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
        if (out) std::fclose(out);
        out = nullptr;
        return status;
    }
    ~Program() { stop(); }
};

std::string tempPath(const std::string& name) {
    // The process id keeps test processes running at the same time from sharing a file.
    return ::testing::TempDir() + "tavrel-sim-" + std::to_string(::getpid()) + "-" + name;
}

TEST(SimProgramTest, PrintsItsPortServesTheWorldFileAndJournalsToAFile) {
    std::string world = tempPath("world.txt");
    std::string journal = tempPath("journal.jsonl");
    std::remove(journal.c_str());
    {
        // The inner block closes the file, so its text is on disk before the program opens it.
        std::ofstream w(world);
        w << "[account 张三]\npassword = secret\n";
    }
    Program p;
    ASSERT_TRUE(p.start({"--world", world, "--journal", journal}));
    std::string line = p.firstLine();
    int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;

    SimClient c(static_cast<std::uint16_t>(port));
    std::string cookie = testing::login(c, "张三", "secret");
    EXPECT_NE(c.get("/chat/savevalue.asp", cookie).text().find("保存"), std::string::npos);
    // The world file replaces the built-in accounts, so a login that works in the default world
    // must fail here.
    EXPECT_EQ(c.get("/chat/savevalue.asp", testing::login(c, "hero01", "pass01")).text().find("保存"),
              std::string::npos);
    c.close();
    int status = p.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    std::ifstream in(journal);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Two logins and two save requests make four lines.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("{\"seq\":1,", 0), 0u);
    EXPECT_NE(lines[0].find("\"method\":\"POST\",\"target\":\"/login.asp\""), std::string::npos);
    EXPECT_NE(lines[0].find("\"Accept:  */*\""), std::string::npos);
    // 张 is D5 C5 in GBK, written byte by byte.
    EXPECT_NE(lines[0].find("\"body\":\"name=%d5%c5%c8%fd&pass=secret\""), std::string::npos) << lines[0];
    std::remove(world.c_str());
    std::remove(journal.c_str());
}

TEST(SimProgramTest, ABadWorldFileStopsWithItsLine) {
    std::string world = tempPath("bad.txt");
    {
        std::ofstream w(world);
        w << "[game]\nseed = nine\n";
    }
    // Standard error is merged into the pipe so that the message is caught wherever it is printed.
    std::string command = std::string(TAVREL_SIM_BINARY) + " --world " + world + " 2>&1";
    std::FILE* f = ::popen(command.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string output;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) output += buf;
    int status = ::pclose(f);
    EXPECT_NE(status, 0);
    EXPECT_NE(output.find("line 2: bad value for 'seed'"), std::string::npos) << output;
    std::remove(world.c_str());
}

}  // namespace
}  // namespace tavrel::sim
