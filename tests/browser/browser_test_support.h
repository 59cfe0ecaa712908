#pragma once
// Shared pieces of the browser tests: a private temporary folder (also TMPDIR, where profiles
// are made), the fake browser's record, and what /proc says about a browser's processes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tavrel::test {

// A fresh folder that is also TMPDIR while it lives (the previous value comes back after).
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Profile folders of the hand-over in it.
    std::vector<std::filesystem::path> profiles() const;

private:
    std::filesystem::path path_;
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
};

// The fake browser's record: one JSON object a line (empty when it never started).
std::vector<nlohmann::json> readRecord(const std::filesystem::path& file);
// The commands in the record, in order.
std::vector<nlohmann::json> recordedCommands(const std::filesystem::path& file);
// The browser path that starts the fake browser with these options and its record file.
std::string fakeBrowser(const std::filesystem::path& record, const std::string& options = "");

// Live (not zombie) processes whose process group is pgid.
std::vector<pid_t> processesInGroup(pid_t pgid);
// Live (not zombie) processes whose parent is this one.
std::vector<pid_t> childProcesses(pid_t parent);
// Socket inodes open in a process.
std::vector<unsigned long> socketInodes(pid_t pid);
// Inodes of listening TCP sockets (IPv4 and IPv6) on the machine.
std::vector<unsigned long> listeningTcpInodes();
// Waits (real time, bounded) until the predicate holds; returns it.
bool eventually(const std::function<bool()>& done, int milliseconds = 10000);

}  // namespace tavrel::test
