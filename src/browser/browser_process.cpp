#include "browser/browser_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <thread>

extern char** environ;

namespace tavrel {
namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves fd above the descriptors the child's file actions write, so a dup2 onto 3 or 4 never
// finds its own source there.
bool lift(int& fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (high < 0) return false;
    ::close(fd);
    fd = high;
    return true;
}

std::filesystem::path makeProfile() {
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) base = "/tmp";
    std::string pattern = (base / "tavrel-browser-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Signals the browser must see with their default action whatever this process does with them.
void fillDefaultSignals(sigset_t& set) {
    ::sigemptyset(&set);
    for (int s : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        ::sigaddset(&set, s);
}

}  // namespace

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::vector<std::string>& command) {
    if (command.empty()) return nullptr;
    std::unique_ptr<BrowserProcess> process(new BrowserProcess);
    process->profile_ = makeProfile();
    if (process->profile_.empty()) return nullptr;

    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    if (::pipe2(toChild, O_CLOEXEC) != 0) return nullptr;  // the destructor removes the profile
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return nullptr;
    }
    int childRead = toChild[0];
    int childWrite = fromChild[1];
    process->toBrowser_ = toChild[1];
    process->fromBrowser_ = fromChild[0];
    const bool lifted = lift(childRead) && lift(childWrite);

    std::vector<std::string> words = command;
    words.insert(words.end(), {"--remote-debugging-pipe", "--user-data-dir=" + process->profile_.string(),
                               "--no-first-run", "--no-default-browser-check", "about:blank"});
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, childRead, 3);
    ::posix_spawn_file_actions_adddup2(&actions, childWrite, 4);
    // Nothing else of this process (sockets of the engine, log files) reaches the browser.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    sigset_t none;
    ::sigemptyset(&none);
    sigset_t defaults;
    fillDefaultSignals(defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    const int error = lifted ? ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) : EBADF;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(childRead);
    ::close(childWrite);
    if (error != 0) return nullptr;
    process->pid_ = pid;
    return process;
}

BrowserProcess::~BrowserProcess() { end(std::chrono::milliseconds(0)); }

bool BrowserProcess::exited() const {
    if (pid_ <= 0) return true;
    siginfo_t info{};
    // WNOWAIT leaves the process a zombie, so its id (and the group's) cannot be reused yet.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid_;
}

void BrowserProcess::closePipe() {
    closeFd(toBrowser_);
    closeFd(fromBrowser_);
}

void BrowserProcess::askToEnd(bool terminate) {
    closePipe();
    if (terminate && pid_ > 0) ::kill(-pid_, SIGTERM);
}

void BrowserProcess::finishEnd(std::chrono::steady_clock::time_point deadline) {
    if (pid_ > 0) {
        while (!exited() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The group id is still held by the unreaped main process: no stranger gets this signal.
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Helpers of the browser (renderers, zygote) go with the signal; the profile is removed
        // once none of them can write to it any more.
        const auto groupDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (::kill(-pid_, 0) == 0 && std::chrono::steady_clock::now() < groupDeadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    closePipe();
    if (!profile_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
        profile_.clear();
    }
}

void BrowserProcess::end(std::chrono::milliseconds grace, bool terminate) {
    askToEnd(terminate);
    finishEnd(std::chrono::steady_clock::now() + grace);
}

}  // namespace tavrel
