#pragma once
// The headless runner: loads the settings of a folder, starts the engine as 全部登陆 would, and
// runs until a stop is requested; then logs out, writes the settings file and returns.
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "headless/server_options.h"
#include "net/connect_override.h"

namespace tavrel {

struct RunnerOptions {
    std::filesystem::path dir;  // holds TavrelData.jh; the log folder 操作日志 goes there
    double timeScale = 1;  // engine clock scale (network time-outs are not scaled)
    bool acceptDamaged = false;  // run on what a damaged settings file held
    // Switched on for this run whatever TavrelChoices.txt says (off: as the file says).
    bool walksPerAddress = false;  // account-by-account walks run one per connection side by side
    bool failover = false;  // accounts of a connection down for long log in over a spare
    bool help = false;  // print the usage and exit
    std::optional<ConnectOverride> connectTo;  // TAVREL_CONNECT_TO
    ServerOptions server;  // status endpoint, shard
};

// The runner's command line (see headlessUsage). The folder defaults to the executable's, the scale
// to TAVREL_TIME_SCALE or 1. False with a reason on a bad command line or a bad TAVREL_TIME_SCALE
// or TAVREL_CONNECT_TO.
bool parseRunnerArguments(int argc, const char* const* argv, RunnerOptions& options, std::string& error);
// The runner's synopsis line and its own options.
extern const char* const kRunnerUsage;
extern const char* const kRunnerOptions;
// Everything tavrel-headless takes: the runner, import and export, one line per option.
std::string headlessUsage();

// A stop asked for from outside (a signal): set once, waited on by the runner.
class StopRequest {
public:
    void request() {
        // Notified under the lock: the waiter may destroy this object as soon as it wakes.
        std::lock_guard lock(mutex_);
        requested_ = true;
        changed_.notify_all();
    }
    bool requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return requested_; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

// Held while the runner writes the settings file, so that an immediate exit never cuts a write.
std::mutex& settingsWriteMutex();

// Exit status: 0 after a stop and logout, 2 when the settings are missing, unreadable, damaged
// (without acceptDamaged) or hold no accounts, or the start failed; 3 when the settings could not
// be written at the end.
int runHeadless(const RunnerOptions& options, StopRequest& stop, std::FILE* out, std::FILE* err);

}  // namespace tavrel
