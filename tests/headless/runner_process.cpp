/*
 * Runs the headless program as a child with stdout and stderr on pipes, each drained by its own
 * thread into buffers that the waiting methods search. One mutex guards those buffers, and a
 * condition variable wakes the waiters after each chunk. The exit status is stored once the child
 * is reaped, which also stops later signals to its pid.
 */
#include "runner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tavrel::test {

RunnerProcess::RunnerProcess(const std::vector<std::string>& arguments) {
    int out[2], err[2];
    // On failure pid_ stays -1, so started() is false and no reader thread exists. O_CLOEXEC keeps
    // the wake-up pipe out of the child.
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe2(closeOut_, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {TAVREL_HEADLESS_PATH};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers go into the strings of args, so args must not change from here until the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // If the child kept this reading end, its writes would not fail after closeOutput().
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are closed by now, so after a failed spawn both readers meet end of
    // file at once.
    outReader_ = std::thread([this, fd = out[0]] { readLoop(fd, true); });
    errReader_ = std::thread([this, fd = err[0]] { readLoop(fd, false); });
}

RunnerProcess::~RunnerProcess() {
    // Killing comes before the joins: a reader blocks until its pipe ends, which a live child
    // would hold off.
    if (pid_ > 0 && exitStatus_ < 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    for (const int fd : closeOut_)
        if (fd >= 0) ::close(fd);
}

void RunnerProcess::closeOutput() {
    const char byte = 1;
    // The join makes sure that readLoop has closed the pipe before this returns.
    if (closeOut_[1] >= 0 && ::write(closeOut_[1], &byte, 1) == 1 && outReader_.joinable()) outReader_.join();
}

bool RunnerProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return error_.find(text) != std::string::npos; });
}

void RunnerProcess::signal(int number) {
    if (pid_ > 0 && exitStatus_ < 0) ::kill(pid_, number);
}

int RunnerProcess::waitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (exitStatus_ < 0) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A normal exit with 2 gives 2; death by SIGTERM (15) gives 128 + 15 = 143.
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The pipes end with the process: once the readers saw their ends, lines() and
            // errorText() hold everything it wrote.
            if (outReader_.joinable()) outReader_.join();
            if (errReader_.joinable()) errReader_.join();
            break;
        }
        if (std::chrono::steady_clock::now() > until) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus_;
}

bool RunnerProcess::waitForLine(const std::function<bool(const std::string&)>& pred,
                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Starts at the first line, so earlier output counts too, and keeps its place between
    // wake-ups. pred runs with mutex_ held, so it must not call lines() or errorText().
    std::size_t seen = 0;
    return changed_.wait_for(lock, timeout, [&] {
        for (; seen < lines_.size(); ++seen)
            if (pred(lines_[seen])) return true;
        return false;
    });
}

std::vector<std::string> RunnerProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string RunnerProcess::errorText() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void RunnerProcess::readLoop(int fd, bool isOut) {
    char buffer[4096];
    for (;;) {
        // poll skips a negative descriptor, so the stderr reader ignores closeOutput().
        pollfd polled[2] = {{fd, POLLIN, 0}, {isOut ? closeOut_[0] : -1, POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (polled[1].revents != 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard lock(mutex_);
        if (!isOut) {
            error_.append(buffer, static_cast<std::size_t>(n));
            changed_.notify_all();
            continue;
        }
        partial_.append(buffer, static_cast<std::size_t>(n));
        // With "ab\ncd" buffered, "ab" becomes a line and "cd" waits for its newline; an
        // unterminated last line never reaches lines_.
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
            lines_.push_back(partial_.substr(0, nl));
            partial_.erase(0, nl + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
}

}  // namespace tavrel::test
