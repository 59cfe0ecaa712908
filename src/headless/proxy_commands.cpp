/*
 * Carries out the "proxies" commands on a folder's proxy pool. runProxyCommand has parse() fill a
 * ProxyOptions and hands it to one function per verb, whose result is the exit code: 2 for bad
 * arguments or a missing import folder, 1 for work that failed. Import checks its whole input
 * before it takes the folder's writer lock and replaces the pool; the other verbs only read the
 * pool and take no lock here. Test spreads the proxies over several threads but prints in pool
 * order.
 */
#include "headless/proxy_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "headless/control_commands.h"
#include "headless/control_protocol.h"
#include "net/proxy_test.h"
#include "settings/proxy_pool.h"
#include "settings/settings_lock.h"
#include "support/atomic_file.h"
#include "support/control_text.h"
#include "support/paths.h"
#include "support/utf.h"

namespace tavrel {
namespace {

// The usage text below states this default and the limit as plain text; change them together.
constexpr int kDefaultParallel = 8;
constexpr int kMaxParallel = 64;

// wait, withoutPasswords, url and parallel leave their defaults only under the verb that uses
// them, as parse() refuses those options elsewhere.
struct ProxyOptions {
    std::string verb;  // import, export, list, test
    bool help = false;
    std::filesystem::path dir;
    std::filesystem::path file;
    bool withoutPasswords = false;
    bool wait = false;
    std::string url = std::string(kProxyTestUrl);
    int parallel = kDefaultParallel;
};

// argv[0] is the word "proxies" itself, so the verb is expected at argv[1], before any option
// except a help flag.
bool parse(int argc, const char* const* argv, ProxyOptions& options, std::string& error) {
    options.dir = executableFolder();
    int i = 1;
    if (i < argc && std::string_view(argv[i]) != "-h" && std::string_view(argv[i]) != "--help")
        options.verb = argv[i++];
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takesValue = arg == "--dir" || arg == "--url" || arg == "--parallel";
        // Checked once here for all three options, because the branches below take the next
        // argument with ++i unchecked.
        if (takesValue && i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return false;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--dir") {
            options.dir = argv[++i];
        } else if (arg == "--wait" && options.verb == "import") {
            options.wait = true;
        } else if (arg == "--without-passwords" && options.verb == "export") {
            options.withoutPasswords = true;
        } else if (arg == "--url" && options.verb == "test") {
            options.url = argv[++i];
        } else if (arg == "--parallel" && options.verb == "test") {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // Text after the digits stops at *end, as in "8x"; an empty value parses as 0 and
            // fails the range. A number too large for long is clamped by strtol and fails it too,
            // so the cast below always fits.
            if (*end != '\0' || n < 1 || n > kMaxParallel) {
                error = "--parallel needs 1 to " + std::to_string(kMaxParallel);
                return false;
            }
            options.parallel = static_cast<int>(n);
        } else if (arg.starts_with("-") && arg != "-") {
            // A lone "-" is not an option: it falls through to the file name, where export takes
            // it as stdout.
            error = "unknown argument " + std::string(arg);
            return false;
        } else if (options.file.empty() && (options.verb == "import" || options.verb == "export")) {
            options.file = arg;
        } else {
            error = "unexpected argument " + std::string(arg);
            return false;
        }
    }
    // Help needs neither verb nor file, but a bad argument met in the loop has already been
    // reported instead.
    if (options.help) return true;
    if (options.verb != "import" && options.verb != "export" && options.verb != "list" && options.verb != "test") {
        error = options.verb.empty() ? "proxies needs import, export, list or test"
                                     : "unknown proxies command " + options.verb;
        return false;
    }
    if (options.verb == "import" && options.file.empty()) {
        error = "no proxy file given";
        return false;
    }
    return true;
}

// Prints the reason itself, so callers only return their exit code.
bool readPool(const ProxyOptions& options, std::vector<ProxyEntry>& pool, std::FILE* err) {
    std::string error;
    if (readProxyPool(options.dir, pool, error)) return true;
    std::fprintf(err, "tavrel-headless: %s\n", error.c_str());
    return false;
}

int runImport(const ProxyOptions& options, std::FILE* out, std::FILE* err) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.dir, ec)) {
        std::fprintf(err, "tavrel-headless: no folder %s\n", options.dir.c_str());
        return 2;
    }
    // The whole file first: nothing is imported from a file with a bad line.
    std::optional<std::string> read;
    std::string problem;
    // A file that does not exist is no failure for readOptionalFile, which then leaves the text
    // empty; an import cannot go on without one, so that case gets its own message.
    if (!readOptionalFile(options.file, kMaxProxyPoolBytes, read, problem, LinkToRead::follow) || !read) {
        if (!read && problem.empty()) problem = "cannot read " + visibleText(options.file.string()) + ": no such file";
        std::fprintf(err, "tavrel-headless: %s\n", problem.c_str());
        return 1;
    }
    const std::string& text = *read;
    std::vector<ProxyEntry> pool;
    ProxyListError bad;
    if (!parseProxyList(text, pool, bad)) {
        std::fprintf(err, "%s\ntavrel-headless: nothing imported\n",
                     describeProxyListError(options.file.string(), bad).c_str());
        return 1;
    }
    // The folder's writer lock, as the account import takes it: a runner reads the pool at its
    // start and the folder has one writer.
    SettingsLock lock = SettingsLock::take(options.dir, SettingsLock::Wait::no, problem);
    // The first attempt does not wait, so that the reason can be shown before the second one
    // blocks, perhaps for long.
    if (lock.busy() && options.wait) {
        std::fprintf(err, "tavrel-headless: waiting: %s\n", problem.c_str());
        std::fflush(err);
        lock = SettingsLock::take(options.dir, SettingsLock::Wait::untilFree, problem);
    }
    // Also reached when the wait itself failed. The hint is added only when somebody else holds
    // the folder; for other lock errors stopping a program would not help.
    if (!lock.held()) {
        std::fprintf(err, "tavrel-headless: nothing imported: %s%s\n", problem.c_str(),
                     lock.busy() ? "; stop it first, or give --wait to import once it has ended" : "");
        return 1;
    }
    std::string error;
    // The lock is a local of this function and stays held until after this write.
    if (!writeProxyPool(options.dir, pool, error)) {
        std::fprintf(err, "tavrel-headless: nothing imported: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(out, "imported %zu proxies into %s\n", pool.size(), proxyPoolFile(options.dir).c_str());
    return 0;
}

int runExport(const ProxyOptions& options, std::FILE* out, std::FILE* err) {
    std::vector<ProxyEntry> pool;
    if (!readPool(options, pool, err)) return 1;
    const bool withPasswords = !options.withoutPasswords;
    std::string text;
    for (const ProxyEntry& proxy : pool) text += proxyUrl(proxy, withPasswords) + "\n";
    if (options.file.empty() || options.file == "-") {
        // Nothing but the list goes to stdout, without the count line printed for a file, so the
        // output is itself a proxy list.
        std::fputs(text.c_str(), out);
        return 0;
    }
    // Passwords never reach a file that others can read.
    mode_t mode = 0600;
    if (!withPasswords) {
        // umask can only be read by setting it, so it is put back at once. It belongs to the whole
        // process: no other thread should be creating files at this moment, and this command has
        // started none.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The mode is passed explicitly, so the user's mask is applied by hand: a mask of 027
        // gives 0640.
        mode = 0644 & ~mask;
    }
    std::string error;
    if (!writeFileAtomically(options.file, text, mode, error)) {
        std::fprintf(err, "tavrel-headless: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(out, "exported %zu proxies%s\n", pool.size(), withPasswords ? " with passwords" : "");
    return 0;
}

int runList(const ProxyOptions& options, std::FILE* out, std::FILE* err) {
    std::vector<ProxyEntry> pool;
    if (!readPool(options, pool, err)) return 1;
    std::fprintf(out, "%-4s %-8s %-40s %-6s %-20s %s\n", "#", "scheme", "host", "port", "user", "password");
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const ProxyEntry& p = pool[i];
        // Numbered from 1 in pool order, as the test command numbers its lines, so the two outputs
        // can be matched.
        std::fprintf(out, "%-4zu %-8s %-40s %-6u %-20s %s\n", i + 1, std::string(proxySchemeName(p.scheme)).c_str(),
                     p.host.c_str(), static_cast<unsigned>(p.port), p.user.empty() ? "-" : visibleText(p.user).c_str(),
                     p.password.empty() ? "-" : "***");
    }
    std::fprintf(out, "%zu proxies in %s\n", pool.size(), proxyPoolFile(options.dir).c_str());
    // A runner that holds the folder tells how each connection of its run fares.
    std::string table;
    // An empty status counts as success, leaving the pool's listing as the whole answer. A status
    // other than 0 becomes the exit code even though the pool was printed.
    const auto status = connectionsThroughRunner(options.dir, table, err);
    if (status == 0)
        std::fprintf(out, "\nconnections of the running runner (%s):\n%s", controlSocketPath(options.dir).c_str(),
                     table.c_str());
    return status.value_or(0);
}

// Each proxy through the dialog's test, a few at a time. The lines come in the pool's order, each
// as soon as it and all before it are done; a failure says what stopped it and after how long
// (an answer's text has its time already).
int runTest(const ProxyOptions& options, std::FILE* out, std::FILE* err) {
    std::vector<ProxyEntry> pool;
    if (!readPool(options, pool, err)) return 1;
    // The workers share these locals by reference: the two counters are atomic, while lines and
    // printed are touched only under the print mutex once the threads run.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    std::mutex print;
    std::vector<std::optional<std::string>> lines(pool.size());
    std::size_t printed = 0;
    const auto work = [&] {
        // Each next++ gives an index to exactly one thread, so no proxy is tested twice; a thread
        // ends when its index is past the pool.
        for (std::size_t i = next++; i < pool.size(); i = next++) {
            // Runs outside the mutex; holding it here would make the tests run one after another.
            const ProxyTestResult r = proxyTest(pool[i], options.url);
            // Any answer counts in the dialog; here a proxy that wants other credentials fails.
            const bool denied = r.status == 407;
            // Status 0 means that no answer came. Any other status passes, even an error page,
            // except 407, with which the proxy asks for credentials.
            const bool ok = r.status != 0 && !denied;
            if (!ok) ++failed;
            std::string line = std::to_string(i + 1) + (ok ? " ok " : " FAILED ") + proxyDisplay(pool[i]) + ": ";
            if (ok)
                line += toUtf8(r.text);
            else if (denied)
                line += toUtf8(kProxyCredentialsRefused) + " (407, " + std::to_string(r.elapsedMs) + " ms)";
            else
                line += toUtf8(r.text) + " (" + std::to_string(r.elapsedMs) + " ms)";
            std::lock_guard lock(print);
            lines[i] = std::move(line) + "\n";
            // Prints the unbroken run of finished lines from the first unprinted one. If proxy 3
            // finishes first, its line waits; proxy 1 then prints only its own, and proxy 2 prints
            // 2 and 3 together.
            for (; printed < lines.size() && lines[printed]; ++printed) {
                std::fputs(lines[printed]->c_str(), out);
                // Only the text is dropped, to free its memory in a long pool; printed has moved
                // past it and never goes back.
                lines[printed]->clear();
                lines[printed]->shrink_to_fit();
            }
            std::fflush(out);
        }
    };
    // No more threads than proxies. An empty pool starts none, reports 0 of 0 and returns 0.
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(options.parallel), pool.size());
    std::vector<std::thread> testers;
    for (std::size_t t = 0; t < threads; ++t) testers.emplace_back(work);
    // Must come before failed is read and before the function returns, since the threads use its
    // locals.
    for (auto& t : testers) t.join();
    std::fprintf(out, "%zu of %zu proxies answered\n", pool.size() - failed.load(), pool.size());
    // A single failed proxy makes the exit code 1, so a script can tell without reading the lines.
    return failed.load() == 0 ? 0 : 1;
}

std::string usage() {
    // The first usage line is indented by seven blanks; the first six give way to "usage:", which
    // is as long, so the lines below stay aligned. Keep that indent when editing kProxiesUsage.
    std::string text = kProxiesUsage;
    text.replace(0, std::string_view("      ").size(), "usage:");
    return text + kProxiesOptions;
}

}  // namespace

const char* const kProxiesUsage =
    "       tavrel-headless proxies import [--dir DIR] [--wait] FILE\n"
    "       tavrel-headless proxies export [--dir DIR] [--without-passwords] [FILE]\n"
    "       tavrel-headless proxies list [--dir DIR]\n"
    "       tavrel-headless proxies test [--dir DIR] [--url URL] [--parallel N]\n";
const char* const kProxiesOptions =
    "proxies: the proxy pool of DIR (TavrelProxies.txt beside TavrelData.jh): accounts travel over the proxies\n"
    "of the settings first, then over the pool. One proxy a line: http://host:port, socks5://host:port or\n"
    "socks5h://host:port (names resolved by the proxy), with an optional user:password@ whose parts are\n"
    "percent-encoded (%3A for \":\", %40 for \"@\", %2C for \",\"); lines starting with # are skipped.\n"
    "  import FILE               replaces the pool with the proxies of FILE; all lines or none. Refused while\n"
    "                            another program uses the folder\n"
    "  export [FILE]             writes the pool to FILE (mode 0600), or to stdout; WITH the passwords in the\n"
    "                            clear unless --without-passwords is given\n"
    "  list                      shows each proxy of the pool: scheme, host, port, user; passwords as ***.\n"
    "                            While a runner holds DIR, also each connection of its run (direct, the\n"
    "                            proxies of the settings, the pool): up or down, exchanges ok and failed,\n"
    "                            the last error\n"
    "  test                      runs the proxy dialog's test through each proxy, in the pool's order: the time\n"
    "                            of its answer, or what stopped it (refused, timed out, credentials refused)\n"
    "  --dir DIR                 folder of TavrelData.jh (default: the program's folder)\n"
    "  --wait                    import: wait until no other program uses the folder\n"
    "  --without-passwords       export: leave the passwords out\n"
    "  --url URL                 test: the page fetched through each proxy (default http://www.baidu.com/)\n"
    "  --parallel N              test: proxies tested at once, 1 to 64 (default 8)\n"
    "  -h, --help                print this and exit\n";

bool isProxyCommand(std::string_view word) { return word == "proxies"; }

int runProxyCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    ProxyOptions options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        std::fprintf(err, "tavrel-headless: %s\n%s", error.c_str(), usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage().c_str(), out);
        return 0;
    }
    if (options.verb == "import") return runImport(options, out, err);
    if (options.verb == "export") return runExport(options, out, err);
    if (options.verb == "list") return runList(options, out, err);
    // parse() lets no other verb through, so what is left is test.
    return runTest(options, out, err);
}

}  // namespace tavrel
