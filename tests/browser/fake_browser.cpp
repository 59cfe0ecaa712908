// A stand-in browser for the hand-over tests: speaks the DevTools pipe protocol on descriptors 3
// and 4 and writes what it saw to a record file, one JSON object a line. Options (the browser
// path's words; the hand-over's own flags follow them and are recorded):
//   --record=FILE      where the record goes (required)
//   --silent           reads the pipe but never answers
//   --no-page          reports no page target
//   --refuse=METHOD    answers METHOD with an error
//   --exit-at=METHOD   exits without answering when METHOD arrives
//   --load-ms=N        load events N ms after navigate (first) and reload; -1 never
//   --reload-ms=N      the reload's own delay (default: --load-ms)
//   --ignore-term      ignores SIGTERM
//   --child            starts a child process (same group) that sleeps
//   --exit-after-ms=N  quits on its own N ms after the hand-over (closes the pipe first)
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Plays the browser end of a hand-over: main reads its options, records how it was started, then
// runs one single-threaded loop. Each turn sends the load events that are due, quits if its time
// has come, and polls descriptor 3 for commands. A complete command is recorded first and then
// answered, refused, ignored or used as the moment to exit. Commands only schedule load events and
// the quit; later turns carry them out. main sets recordPath before anything is recorded, as
// record() appends to that path.
std::string recordPath;

// Opens and closes the file for each line, so a line is on file when the call returns: tests can
// read it while this process runs, and a later kill or _Exit loses nothing.
void record(const json& line) {
    std::ofstream out(recordPath, std::ios::app);
    out << line.dump() << "\n";
}

// The first matching word wins. For "--load-ms", the word "--load-ms=300" is cut after its 9 + 1
// characters and gives "300". "--load-ms=" gives an empty string, not the fallback.
std::string option(const std::vector<std::string>& args, const std::string& name, const std::string& fallback = "") {
    for (const std::string& a : args)
        if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
    return fallback;
}

bool flag(const std::vector<std::string>& args, const std::string& name) {
    for (const std::string& a : args)
        if (a == name) return true;
    return false;
}

json openDescriptors() {
    json list = json::array();
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return list;
    // Listing the directory itself takes a descriptor, which would show up as one inherited from
    // the parent.
    const int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        char target[512] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink writes no terminating zero, so the string is built from the returned length. A
        // failed call leaves the target empty.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        list.push_back({{"fd", fd}, {"target", n > 0 ? std::string(target, static_cast<std::size_t>(n)) : ""}});
    }
    ::closedir(dir);
    return list;
}

void send(const json& message) {
    std::string bytes = message.dump();
    bytes.push_back('\0');
    std::size_t done = 0;
    // write may take only part of the bytes, so the rest is offered again. The closing zero byte
    // is part of the count, because it ends the message for the reader.
    while (done < bytes.size()) {
        const ssize_t n = ::write(4, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(3);
        done += static_cast<std::size_t>(n);
    }
}

struct PendingEvent {
    Clock::time_point at;
    json message;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    recordPath = option(args, "--record");
    if (recordPath.empty()) return 2;
    // Set before the fork below: an ignored signal stays ignored across fork and exec, so the
    // helper is deaf to SIGTERM too.
    if (flag(args, "--ignore-term")) ::signal(SIGTERM, SIG_IGN);
    if (flag(args, "--child") && ::fork() == 0) {
        // Without this the sleeping helper would hold copies of the pipe ends, and the other side
        // would see no end of file when this process exits.
        for (int fd = 0; fd < 1024; ++fd) ::close(fd);
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        // Reached only if exec fails; the child must not run on into the protocol loop.
        std::_Exit(1);
    }
    char cwd[4096] = {};
    // The descriptor list is built before record() opens its file, so the record file is not in
    // it.
    record({{"started", args},
            {"pid", ::getpid()},
            {"pgid", ::getpgrp()},
            {"sid", ::getsid(0)},
            {"cwd", ::getcwd(cwd, sizeof cwd) ? cwd : ""},
            {"fds", openDescriptors()}});

    const bool silent = flag(args, "--silent");
    const std::string refuse = option(args, "--refuse");
    const std::string exitAt = option(args, "--exit-at");
    const int loadMs = std::atoi(option(args, "--load-ms", "0").c_str());
    // With --load-ms=1500 --reload-ms=-1 the delays are 1500 and -1; with --load-ms=-1 alone both
    // are -1.
    const int reloadMs = std::atoi(option(args, "--reload-ms", std::to_string(loadMs)).c_str());
    const int exitAfterMs = std::atoi(option(args, "--exit-after-ms", "-1").c_str());
    const std::string session = "FAKESESSION";
    std::vector<PendingEvent> pending;
    std::string buffer;
    // The maximum time point means that no quit is scheduled.
    Clock::time_point quitAt = Clock::time_point::max();

    while (true) {
        int wait = 200;
        const auto now = Clock::now();
        // Events go out only here, at the top of a turn, so a load event with delay 0 still
        // follows the answer to the command that caused it.
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->at <= now) {
                send(it->message);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        if (now >= quitAt) {
            record({{"quit", true}});
            ::close(3);
            ::close(4);
            return 0;
        }
        pollfd fd{3, POLLIN, 0};
        if (!pending.empty()) wait = 5;
        if (quitAt != Clock::time_point::max()) wait = 5;
        // A timeout or an interrupted poll starts the next turn. A closed pipe makes poll return a
        // positive count, so the read below gets to see the end of file.
        if (::poll(&fd, 1, wait) <= 0) continue;
        char chunk[65536];
        const ssize_t n = ::read(3, chunk, sizeof chunk);
        if (n <= 0) {
            record({{"pipe closed", true}});
            return 0;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        // The erase is the loop's step, so every continue in the body also drops the handled
        // message. One read may bring several messages or part of one: of "A\0B\0C", A and B are
        // handled and C stays until its zero byte arrives.
        for (std::size_t end; (end = buffer.find('\0')) != std::string::npos; buffer.erase(0, end + 1)) {
            const json command = json::parse(buffer.substr(0, end), nullptr, false);
            record({{"command", command}});
            // Already recorded above, so tests can see what was sent even to a silent browser.
            if (silent || command.is_discarded()) continue;
            const std::string method = command.value("method", "");
            const json params = command.value("params", json::object());
            if (method == exitAt) {
                record({{"exit at", method}});
                return 0;
            }
            json answer = {{"id", command["id"]}};
            if (command.contains("sessionId")) answer["sessionId"] = command["sessionId"];
            json result = json::object();
            if (method == refuse) {
                answer["error"] = {{"code", -32000}, {"message", "refused"}};
                send(answer);
                continue;
            }
            if (method == "Target.getTargets") {
                // The browser's own target comes first, so a caller that took the first entry
                // without checking its type would attach to the wrong one.
                json infos = json::array({{{"targetId", "UI"}, {"type", "browser_ui"}}});
                if (!flag(args, "--no-page"))
                    infos.push_back({{"targetId", "PAGE1"}, {"type", "page"}, {"url", "about:blank"}});
                result["targetInfos"] = infos;
            } else if (method == "Target.attachToTarget") {
                result["sessionId"] = session;
            } else if (method == "Network.setCookie") {
                result["success"] = true;
            } else if (method == "Page.navigate") {
                result["frameId"] = "PAGE1";
                if (loadMs >= 0)
                    pending.push_back(
                        {Clock::now() + std::chrono::milliseconds(loadMs),
                         {{"method", "Page.loadEventFired"}, {"params", {{"timestamp", 1}}}, {"sessionId", session}}});
            } else if (method == "Page.reload") {
                if (reloadMs >= 0)
                    pending.push_back(
                        {Clock::now() + std::chrono::milliseconds(reloadMs),
                         {{"method", "Page.loadEventFired"}, {"params", {{"timestamp", 2}}}, {"sessionId", session}}});
            } else if (method == "Runtime.evaluate") {
                result["result"] = {{"type", "object"}, {"className", "Window"}, {"objectId", "WINDOW1"}};
            } else if (method == "Runtime.callFunctionOn") {
                result["result"] = {{"type", "undefined"}};
            } else if (method == "Target.detachFromTarget" && exitAfterMs >= 0) {
                // The delay counts from the detach command. Its answer still goes out, because
                // quitAt is checked only at the top of the loop.
                quitAt = Clock::now() + std::chrono::milliseconds(exitAfterMs);
            }
            // Methods without a branch, such as Page.enable and Page.bringToFront, succeed with an
            // empty result.
            answer["result"] = result;
            send(answer);
        }
    }
}
