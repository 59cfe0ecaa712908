/*
 * Gives each browser test its own temporary folder, reads back what the fake browser wrote there,
 * and inspects real processes through /proc. The process lists and the socket lists join on plain
 * numbers: a process listens on TCP when one of its socket inodes is also in the machine's
 * listening list. Each /proc answer is only a snapshot, so a condition that needs time to settle
 * is polled with the bounded wait at the end.
 */
#include "browser_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavrel::test {

TempFolder::TempFolder() {
    // The old value is saved before TMPDIR is overwritten; unset and empty are kept apart so the
    // destructor can restore either.
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (old) oldTmpdir_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrel-browser-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards; on failure
    // path_ stays empty.
    if (::mkdtemp(pattern.data())) path_ = pattern;
    ::setenv("TMPDIR", path_.c_str(), 1);
}

TempFolder::~TempFolder() {
    if (hadTmpdir_) {
        ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::filesystem::path> TempFolder::profiles() const {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
        // A prefix test: rfind from position 0 can match only at the start. Only direct children
        // are looked at.
        if (entry.path().filename().string().rfind("tavrel-browser-", 0) == 0) found.push_back(entry.path());
    }
    return found;
}

std::vector<nlohmann::json> readRecord(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a line that is not complete JSON comes back as discarded and is
        // skipped.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) lines.push_back(std::move(j));
    }
    return lines;
}

std::vector<nlohmann::json> recordedCommands(const std::filesystem::path& file) {
    std::vector<nlohmann::json> commands;
    for (const nlohmann::json& line : readRecord(file))
        if (line.contains("command")) commands.push_back(line["command"]);
    return commands;
}

std::string fakeBrowser(const std::filesystem::path& record, const std::string& options) {
    // The quotes keep a path with spaces as one word; options stay unquoted, so they can add
    // several.
    return std::string("'") + TAVREL_FAKE_BROWSER + "' '--record=" + record.string() + "' " + options;
}

namespace {

// Fields of /proc/PID/stat after the command name: state is [0], pgrp is [2]. Empty when the
// process is gone, also when it goes while its file is read (the read then fails with ESRCH).
std::vector<std::string> statFields(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[1024];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (n < 0) return {};
    // The command name may itself hold spaces and parentheses, so the last one ends it: "42 (my
    // (x) app) S 7 42" yields S, 7, 42.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(text.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

}  // namespace

namespace {

// Live (not zombie) processes whose stat field `field` (1: parent, 2: process group) is `value`.
std::vector<pid_t> processesWhere(std::size_t field, pid_t value) {
    std::vector<pid_t> found;
    DIR* dir = ::opendir("/proc");
    if (!dir) return found;
    while (dirent* entry = ::readdir(dir)) {
        // Names that are not numbers, such as "self", give 0 and are passed over.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::vector<std::string> fields = statFields(pid);
        // The size check also drops a process that vanished after it was listed, as its fields are
        // empty.
        if (fields.size() <= field || fields[0] == "Z" || fields[0] == "X") continue;
        if (std::atoi(fields[field].c_str()) == value) found.push_back(pid);
    }
    ::closedir(dir);
    return found;
}

}  // namespace

std::vector<pid_t> processesInGroup(pid_t pgid) { return processesWhere(2, pgid); }

std::vector<pid_t> childProcesses(pid_t parent) {
    std::vector<pid_t> children = processesWhere(1, parent);
    // A sanitizer's symbolizer is a child of the test too while it names a report's frames.
    std::erase_if(children, [](pid_t pid) {
        std::string name;
        // If the process is already gone, the name stays empty and the pid stays in the list.
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
        return name.find("symbolizer") != std::string::npos;
    });
    return children;
}

std::vector<unsigned long> socketInodes(pid_t pid) {
    std::vector<unsigned long> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return inodes;
    while (dirent* entry = ::readdir(dir)) {
        char target[256] = {};
        const std::string link = folder + "/" + entry->d_name;
        // readlink adds no terminator, so the length comes from n; "." and ".." are not links and
        // fail here.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<std::size_t>(n));
        // The prefix is 8 characters long and stoul stops at the bracket: "socket:[4821]" gives
        // 4821.
        if (t.rfind("socket:[", 0) == 0) inodes.push_back(std::stoul(t.substr(8)));
    }
    ::closedir(dir);
    return inodes;
}

std::vector<unsigned long> listeningTcpInodes() {
    std::vector<unsigned long> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Both queue sizes share one colon-joined word, as do the timer's two values, which
            // makes the inode the tenth word.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // 0A is the kernel's hexadecimal code for the listening state.
            if (state == "0A") inodes.push_back(std::stoul(inode));
        }
    }
    return inodes;
}

bool eventually(const std::function<bool()>& done, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The predicate runs before the deadline is checked, so it is tried at least once even with a
    // limit of 0; a call that blocks is not cut short.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tavrel::test
