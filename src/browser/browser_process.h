#pragma once
// One started browser: its process (leader of a process group of its own), the two ends of its
// DevTools pipe and the private profile folder made for it.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

class BrowserProcess {
public:
    // Makes a profile folder (0700) in the temporary folder and starts command[0] with the rest of
    // command, then --remote-debugging-pipe, the profile, --no-first-run,
    // --no-default-browser-check and about:blank. The browser reads the pipe on its descriptor 3
    // and writes on 4; it inherits no other descriptor (0-2 are /dev/null), gets default signal
    // handling and a session of its own. Null (and nothing left behind) when it cannot start.
    static std::unique_ptr<BrowserProcess> start(const std::vector<std::string>& command);

    ~BrowserProcess();  // end() unless it ran
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    pid_t pid() const { return pid_; }
    int toBrowser() const { return toBrowser_; }
    int fromBrowser() const { return fromBrowser_; }
    const std::filesystem::path& profile() const { return profile_; }

    // The main process has ended (it is not reaped here).
    bool exited() const;

    // Ends the browser: closes the pipe (a Chromium quits when it goes), sends SIGTERM to the
    // process group when `terminate`, waits up to `grace` for the main process, then kills what is
    // left of the group, reaps the main process and removes the profile folder.
    void end(std::chrono::milliseconds grace, bool terminate = true);
    // The first half of end(): the pipe closed and, when `terminate`, SIGTERM sent.
    void askToEnd(bool terminate);
    // The second half of end(), waiting until `deadline` at most.
    void finishEnd(std::chrono::steady_clock::time_point deadline);

private:
    BrowserProcess() = default;
    void closePipe();

    pid_t pid_ = -1;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    std::filesystem::path profile_;
};

}  // namespace tavrel
