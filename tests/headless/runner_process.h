#pragma once
// tavrel-headless as a child process: its output lines collected as they come, signals, exit.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::test {

class RunnerProcess {
public:
    explicit RunnerProcess(const std::vector<std::string>& arguments);
    ~RunnerProcess();
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int number);
    // Waits (real time) for the exit and for the output to be read to its end; the status as the
    // shell reports it (128 + signal when killed), or -1 on time-out.
    int waitExit(std::chrono::milliseconds timeout);
    // Waits (real time) until some stdout line satisfies pred.
    bool waitForLine(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout);
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
        return waitForLine([&](const std::string& l) { return l == line; }, timeout);
    }
    // Waits (real time) until stderr holds text.
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout);
    // Closes the reading end of the runner's stdout, as a reader that went away (`| head`) does.
    // Lines that came before stay in lines().
    void closeOutput();
    std::vector<std::string> lines() const;
    std::string errorText() const;

private:
    void readLoop(int fd, bool isOut);

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::string partial_;
    std::string error_;
    std::thread outReader_, errReader_;
    int closeOut_[2] = {-1, -1};  // written to end the stdout reader early
};

}  // namespace tavrel::test
