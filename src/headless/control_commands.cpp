/*
 * Turns command words into requests on a folder's control socket, and the replies into output and
 * an exit status. ask() does the sending for all of them and gives an empty result when no runner
 * listens. What that means is left to the callers: runControlCommand() reports it as a failure,
 * while the import, export and connections functions pass it on so that their caller can go on
 * without a runner.
 */
#include "headless/control_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "headless/control_socket.h"
#include "support/atomic_file.h"
#include "support/paths.h"

namespace tavrel {
namespace {

// One request to the folder's runner: the runner's answer on out (or err when refused), or
// nothing when no runner listens.
std::optional<int> ask(const std::filesystem::path& dir, const ControlRequest& request, std::FILE* out, std::FILE* err,
                       std::string* answer = nullptr) {
    const std::filesystem::path socket = controlSocketPath(dir);
    ControlReply reply;
    std::string error;
    // No runner and a failed exchange are kept apart. A failure may come after the request went
    // out, so falling back to the files then could apply a change twice; status 1 ends the command
    // instead.
    switch (sendControlRequest(socket, request, reply, error)) {
    case ControlSend::noRunner: return std::nullopt;
    case ControlSend::failed: std::fprintf(err, "tavrel-headless: %s\n", error.c_str()); return 1;
    case ControlSend::answered: break;
    }
    // Only a good answer is handed to the caller. A refusal goes to err below and leaves *answer
    // untouched.
    if (reply.ok && answer) {
        *answer = std::move(reply.text);
        return 0;
    }
    std::fputs(reply.text.c_str(), reply.ok ? out : err);
    return reply.ok ? 0 : 1;
}

}  // namespace

const char* const kControlUsage =
    "       tavrel-headless (remove | pause | resume) [--dir DIR] NAME...\n"
    "       tavrel-headless status [--dir DIR] [--json]\n";
const char* const kControlOptions =
    "remove, pause, resume, status: ask the runner that holds DIR (through DIR/TavrelData.jh.ctl)\n"
    "  remove NAME...            logs the accounts out and takes them out of the settings file\n"
    "  pause NAME...             logs the accounts out and keeps them out, also after a restart\n"
    "  resume NAME...            lets paused accounts log in again at the next login pass\n"
    "  status [--json]           the runner's totals and the choices in force (walks per address, failover);\n"
    "                            --json: the accounts as /accounts.json gives them\n"
    "  --dir DIR                 folder of TavrelData.jh (default: the program's folder)\n";

std::string controlUsage() {
    std::string text = kControlUsage;
    // Replaces six of the seven leading spaces, so the second synopsis line stays aligned with the
    // first.
    text.replace(0, std::string_view("      ").size(), "usage:");
    return text + kControlOptions;
}

bool isControlCommand(std::string_view word) {
    return word == "remove" || word == "pause" || word == "resume" || word == "status";
}

int runControlCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    const std::string command = argv[0];
    std::filesystem::path dir = executableFolder();
    bool json = false;
    std::vector<std::string> names;
    std::string error;
    // Stops at the first error, so that is the one reported. Help returns at once: "pause --help
    // --bogus" prints the usage and gives 0.
    for (int i = 1; i < argc && error.empty(); ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(controlUsage().c_str(), out);
            return 0;
        }
        if (arg == "--dir") {
            if (i + 1 >= argc) {
                error = "--dir needs a value";
            } else {
                dir = argv[++i];
            }
        } else if (arg == "--json" && command == "status") {
            json = true;
        } else if (arg.starts_with("-")) {
            // Also reached by --json with a command other than status. A word starting with "-" is
            // never taken as an account name.
            error = "unknown argument " + std::string(arg);
        } else if (command == "status") {
            error = "status takes no names";
        } else {
            names.emplace_back(arg);
        }
    }
    if (error.empty() && command != "status" && names.empty()) error = "no account named";
    if (!error.empty()) {
        std::fprintf(err, "tavrel-headless: %s\n%s", error.c_str(), controlUsage().c_str());
        return 2;
    }
    // --json changes the command word, not the body: status becomes status-json.
    ControlRequest request{.command = command == "status" && json ? "status-json" : command, .body = {}};
    // One name a line, the form bodyLines() splits: a and b give "a\nb\n". For status the body
    // stays empty.
    for (const std::string& name : names) request.body += name + "\n";
    if (const auto status = ask(dir, request, out, err)) return *status;
    std::fprintf(err, "tavrel-headless: no runner holds %s (%s does not answer); nothing done\n", dir.c_str(),
                 controlSocketPath(dir).c_str());
    return 1;
}

std::optional<int> importThroughRunner(const std::filesystem::path& dir, const std::filesystem::path& file,
                                       std::FILE* out, std::FILE* err) {
    std::error_code ec;
    // Looked at before the CSV is opened, so that without a socket the caller is the one to report
    // an unreadable file. A socket left by a dead runner passes this test, but ask() then finds
    // nobody listening and the result is empty all the same.
    if (!std::filesystem::exists(controlSocketPath(dir), ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(err, "%s: cannot be read\n", file.c_str());
        return 1;
    }
    ControlRequest request{.command = "import", .body = {}};
    // The file's bytes go out unparsed; bad rows come back as the runner's refusal.
    request.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return ask(dir, request, out, err);
}

std::optional<int> connectionsThroughRunner(const std::filesystem::path& dir, std::string& table, std::FILE* err) {
    std::error_code ec;
    if (!std::filesystem::exists(controlSocketPath(dir), ec)) return std::nullopt;
    // err is passed as out too, but nothing good is printed there: a successful answer goes to
    // table and only a refusal is written.
    return ask(dir, {.command = "connections", .body = {}}, err, err, &table);
}

std::optional<int> exportThroughRunner(const std::filesystem::path& dir, const std::filesystem::path& file,
                                       bool withPasswords, std::FILE* out, std::FILE* err) {
    std::error_code ec;
    if (!std::filesystem::exists(controlSocketPath(dir), ec)) return std::nullopt;
    std::string csv;
    // The runner sends the CSV back as text and this process writes the file, so the path is
    // resolved and the file made here.
    const auto status =
        ask(dir, {.command = withPasswords ? "export-with-passwords" : "export", .body = {}}, out, err, &csv);
    // No runner and a refusal both leave before the target file is touched.
    if (!status || *status != 0) return status;
    std::string error;
    // With passwords the file is for its owner alone. Otherwise it gets what the umask allows: 022
    // gives 0644, 077 gives 0600.
    mode_t mode = 0600;
    if (!withPasswords) {
        // The mask can be read only by setting one, so the old value is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0644 & ~mask;
    }
    if (!writeFileAtomically(file, csv, mode, error)) {
        std::fprintf(err, "tavrel-headless: %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    // One line is taken off for the header: 4 newlines mean 3 accounts. An empty text gives 0, not
    // -1.
    const auto lines = std::count(csv.begin(), csv.end(), '\n');
    std::fprintf(out, "exported %ld accounts of the runner%s\n", static_cast<long>(lines > 0 ? lines - 1 : 0),
                 withPasswords ? " with passwords" : "");
    return 0;
}

}  // namespace tavrel
