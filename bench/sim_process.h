#pragma once
// tavrel-sim in its own process with a world written for the benchmark, and the process figures
// the engine benchmarks report. TAVREL_SIM_PATH names the simulator program.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace tavrel::bench {

class SimProcess {
public:
    // Starts the simulator on a free port with `worldText` as its world; `port` stays empty when
    // it did not come up.
    SimProcess(const std::filesystem::path& dir, const std::string& worldText) {
        const auto world = dir / "world.txt";
        std::ofstream(world) << worldText;
        const auto portFile = dir / "port.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, portFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string worldArg = world.string();
        const char* argv[] = {TAVREL_SIM_PATH, "--world", worldArg.c_str(), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && port.empty() && pid_ > 0; ++i) {
            std::ifstream in(portFile);
            std::getline(in, port);
            if (port.empty()) usleep(10'000);
        }
    }
    ~SimProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::string port;

private:
    pid_t pid_ = -1;
};

inline double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace tavrel::bench
