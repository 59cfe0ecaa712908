// tavrel-bench-scale: the engine at scale, every job on, against tavrel-sim in its own process.
//
//   tavrel-bench-scale run N SECONDS [TIME_SCALE]   one run, one table row on stdout
//   tavrel-bench-scale load CONNECTIONS SECONDS [PERIOD_MS]
//                                                   the simulator alone under keep-alive load
//
// Environment: BENCH_SIM, BENCH_RUNNER (programs; default the ones built beside this one),
// BENCH_PLOTS (plots per farm, default 10), BENCH_INTERVAL (farm check interval in minutes,
// default 2), BENCH_ROUND (the user task's round interval in seconds, default 60), BENCH_WARMUP (seconds after the start before CPU is counted, default 0),
// BENCH_LOGOUT (seconds of logout watched at the end, default 20; the watch ends early once every
// account is out), BENCH_KEEP=1 keeps the run folder, BENCH_ADDRESSES (addresses at the game, default
// 1: the direct one; more are as many HTTP proxies the simulator plays, the first five in the
// settings, the rest in the proxy pool, `accountsPerIp` matching), BENCH_WALKS=1 (walks per address on).
// BENCH_PRESENCE_ONLY=1: no job chosen (the login pass and the save points). BENCH_LIVE_IMPORT=K:
// K more accounts in the game's world, imported into the running runner 30 s into the measured
// time with `tavrel-headless import` (how long until it is saved, until the first of them and all
// of them sent their login); BENCH_LIVE_REMOVE=1 then removes them again with `tavrel-headless
// remove`. While each runs, /metrics is asked every 100 ms: the slowest answer is reported.
//
// BENCH_ADDRESSES > 1 or BENCH_WALKS set add a second line, "# addresses", with the walks' figures:
// the login pass (first login request of the first to that of the last account), the coin claim pass
// (first claim of the first account to that of the last; with accounts still unclaimed at the end,
// the rate so far and the pass it gives for all), the logout (SIGTERM to the last account out, or
// its rate), and the busiest address: most requests in one second and in one minute.
//
// A run writes a world of N accounts and settings with every job on (work, the three farms, a
// user task with a speak node, coin and salary claims), starts the simulator with its journal on
// a pipe this program reads, starts tavrel-headless --status 127.0.0.1:0 on the settings, samples
// /proc every 500 ms for SECONDS and reads /metrics at the warm-up's end and at the end (pause
// lateness between the two, skipped farm passes). It then ends the runner as a service manager would (SIGTERM) and counts the accounts
// the logout passes in BENCH_LOGOUT seconds.
//
// Farm passes: a pass of an account and kind ends with the kind's "<category>:操作完成" cell on
// the runner's stdout; it began with the account's first farm request (simulator journal) of the
// sweep, i.e. the first one while none of the account's farm passes was running (a kind still
// busy from the sweep before keeps its own start). A pass is within its interval when it ended
// no later than one check interval (real time) after its start; passes still running at the end
// count as late once they are older than the interval, and are left out otherwise.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "settings/records.h"
#include "support/utf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SysClock::now().time_since_epoch()).count();
}

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string envText(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

std::string accountName(int i) { return "b" + std::to_string(100000 + i); }

// ---- /proc ----

struct ProcCpu {
    double user = 0, sys = 0;  // seconds
};

ProcCpu procCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ProcCpu cpu;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return cpu;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    // Fields after the name: state(3) ... utime(14) stime(15).
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) cpu.user = std::atof(f.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
        if (i == 15) cpu.sys = std::atof(f.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return cpu;
}

// A "Name: value" of /proc/PID/status as a number (kB for memory), -1 when missing.
long procStatus(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
    return -1;
}

// ---- processes ----

pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err, int stdoutFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopProcess(pid_t pid, int signal) {
    if (pid <= 0) return;
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

std::string waitForFirstLine(const fs::path& file, pid_t pid) {
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(file);
        std::string line;
        if (std::getline(in, line) && !line.empty()) return line;
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return {};
        usleep(50'000);
    }
    return {};
}

std::string httpGet(const std::string& address, const std::string& path);

// Runs a tavrel-headless command to its end while /metrics is asked every 100 ms: whether it
// exited 0, its seconds, and the slowest /metrics answer in ms.
struct Watched {
    bool ok = false;
    double seconds = -1;
    double slowestMetricsMs = 0;
};
Watched watchCommand(const std::vector<std::string>& args, const fs::path& dir, const std::string& name,
                     const std::string& statusAddress) {
    std::atomic<bool> running{true};
    double slowest = 0;
    std::thread watcher([&] {
        while (running) {
            const auto asked = std::chrono::steady_clock::now();
            if (!statusAddress.empty()) httpGet(statusAddress, "/metrics");
            slowest = std::max(
                slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = spawn(args, (dir / (name + ".out")).string(), (dir / (name + ".err")).string());
    int status = 0;
    ::waitpid(pid, &status, 0);
    Watched w;
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    w.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    running = false;
    watcher.join();
    w.slowestMetricsMs = slowest;
    return w;
}

std::string httpGet(const std::string& address, const std::string& path) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return {};
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(address.c_str() + colon + 1)));
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &addr.sin_addr);
    std::string out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
        if (::send(fd, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
            char buf[8192];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const auto body = out.find("\r\n\r\n");
    return body == std::string::npos ? out : out.substr(body + 4);
}

// The upper bound (ms) of the bucket that holds the 99th percentile of a histogram in seconds.
// A histogram's buckets: bound (s, +inf as 1e9), cumulative count.
std::vector<std::pair<double, double>> histogramBuckets(const std::string& metrics, const std::string& name) {
    std::vector<std::pair<double, double>> buckets;
    std::istringstream in(metrics);
    const std::string prefix = name + "_bucket{le=\"";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0) continue;
        const std::string bound = line.substr(prefix.size(), line.find('"', prefix.size()) - prefix.size());
        buckets.emplace_back(bound == "+Inf" ? 1e9 : std::atof(bound.c_str()),
                             std::atof(line.c_str() + line.rfind(' ')));
    }
    return buckets;
}

// The bucket bound (ms) that holds the 99th percentile of what was counted after `before` (empty:
// since the start); -1 when nothing was counted.
double histogramP99Ms(const std::string& metrics, const std::string& name, const std::string& before = {}) {
    std::vector<std::pair<double, double>> buckets = histogramBuckets(metrics, name);
    const std::vector<std::pair<double, double>> earlier = histogramBuckets(before, name);
    if (earlier.size() == buckets.size())
        for (std::size_t b = 0; b < buckets.size(); ++b) buckets[b].second -= earlier[b].second;
    if (buckets.empty() || buckets.back().second <= 0) return -1;
    for (const auto& [bound, count] : buckets)
        if (count >= 0.99 * buckets.back().second) return bound * 1000.0;
    return -1;
}

double metricValue(const std::string& metrics, const std::string& name) {
    std::istringstream in(metrics);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + " ", 0) == 0) return std::atof(line.c_str() + name.size() + 1);
    return -1;
}

// ---- world and settings ----

void writeWorld(const fs::path& file, int accounts, int plots) {
    std::ofstream w(file);
    w << "[game]\nseed = 7\n\n[rooms]\n1 = 大厅\n2 = 江湖客栈\n3 = 武林广场\n4 = 桃花岛\n";
    for (const char* farm : {"garden", "pig", "herb"}) w << "\n[farm " << farm << "]\nplots = " << plots << "\n";
    for (int i = 0; i < accounts; ++i) w << "\n[account " << accountName(i) << "]\npassword = pw\n";
}

// `proxies`: the simulator's proxy URLs; the first five go into the settings, the rest into the pool.
bool writeSettings(const fs::path& dir, int accounts, int plots, int interval,
                   const std::vector<std::string>& proxies) {
    using tavrel::fromUtf8;
    const std::u16string site = u"http://game.example.com/";
    tavrel::CTavrelData root;
    root.settingsFolder = dir;
    tavrel::CParameter& p = root.parameter;
    p.loginPage = site;
    p.chatRoomPage = site + u"chat/jhlt.asp";
    p.salaryPage = site + u"jhmp/moneyok.asp";
    p.salaryEnabled = 1;
    p.icePage = site + u"work/ice/icemain.asp";
    p.minePage = site + u"work/mine/minemain.asp";
    p.woodPage = site + u"work/famu/famumain.asp";
    p.ironPage = site + u"work/tie/tiemain.asp";
    tavrel::CFlowerPig& f = root.flowerPig;
    f.gardenPage = site + u"garden/hua.asp";
    f.pigFarmPage = site + u"pig/hua.asp";
    f.herbFarmPage = site + u"ctyc/hua.asp";
    f.plotCount = fromUtf8(std::to_string(plots));
    f.checkInterval = fromUtf8(std::to_string(interval));
    f.cardShopPage = site + u"hcjs/card/card.asp";
    f.pawnPage = site + u"hcjs/jhjs/dan.asp";
    f.exchangePage = site + u"jhsc/index.asp";
    root.proxySetting.accountsPerIp = u"5";
    if (!proxies.empty()) {
        const std::size_t addresses = proxies.size();
        root.proxySetting.useProxy = 1;
        root.proxySetting.accountsPerIp =
            fromUtf8(std::to_string((static_cast<std::size_t>(accounts) + addresses - 1) / addresses));
        std::ofstream pool(dir / "TavrelProxies.txt");
        for (std::size_t k = 0; k < proxies.size(); ++k) {
            if (k < 5)
                root.proxySetting.proxies.push_back(fromUtf8(proxies[k].substr(proxies[k].find("://") + 3)));
            else
                pool << proxies[k] << "\n";
        }
    }
    tavrel::CTask chat{.name = u"闲聊", .roundInterval = fromUtf8(std::to_string(envInt("BENCH_ROUND", 60))), .id = 7};
    chat.nodes.push_back(
        tavrel::CNode{.content = u"大家好", .interval = u"3", .count = u"1", .type = 1, .target = u"大家"});
    root.tasks.push_back(chat);
    root.nextTaskId = 8;
    const std::u16string rooms[] = {u"大厅", u"江湖客栈", u"武林广场", u"桃花岛"};
    // Presence only: the login pass and the save points; no job is chosen (the coin claim, which
    // every run has, begins an hour after the first pass).
    const bool presenceOnly = envInt("BENCH_PRESENCE_ONLY", 0) != 0;
    if (presenceOnly) p.salaryEnabled = 0;
    for (int i = 0; i < accounts; ++i) {
        tavrel::CAcc a;
        a.name = fromUtf8(accountName(i));
        a.password = u"pw";
        a.room = rooms[i % 4];
        if (!presenceOnly) a.taskIds = {i % 4, 4, 5, 6, 7};
        a.summary = tavrel::buildSummary(a, root.tasks);
        root.accounts.push_back(std::move(a));
    }
    const tavrel::SettingsSave saved = root.saveSettings();
    if (!saved.ok) std::fprintf(stderr, "settings: %s\n", saved.reason.c_str());
    return saved.ok;
}

// ---- the measurements ----

struct FarmKey {
    int account;
    int kind;
    bool operator==(const FarmKey&) const = default;
};
struct FarmKeyHash {
    std::size_t operator()(const FarmKey& k) const { return std::hash<long>()(k.account * 4L + k.kind); }
};

class Observations {
public:
    // `timeScale`: real time per engine time; the rates per address are counted in engine time.
    Observations(std::int64_t intervalMs, double timeScale)
        : intervalMs_(intervalMs), engineSecondMs_(std::max<std::int64_t>(1, std::llround(1000 * timeScale))) {}

    // One journal line.
    void request(const std::string& line) {
        const std::int64_t t = isoMs(field(line, "time"));
        const std::string connection = field(line, "connection");
        const std::string path = field(line, "path");
        std::lock_guard lock(mutex_);
        ++requests_;
        if (firstRequest_ == 0) firstRequest_ = t;
        lastRequest_ = t;
        ++perSecond_[t / 1000];
        connections_.insert(std::atol(connection.c_str()));
        const int address = std::atoi(field(line, "proxy").c_str());
        ++perAddressSecond_[{address, t / engineSecondMs_}];
        ++perAddressMinute_[{address, t / (60 * engineSecondMs_)}];
        if (address == 0) ++directPaths_[path];
        if (walkPaths().count(path)) ++perAddressWalkSecond_[{address, t / engineSecondMs_}];
        if (path == "login.asp" || path == "chat/talk.asp") {
            const std::string body = field(line, "body");
            const int who = accountIn(body);
            if (who >= 0 && path == "login.asp") firstLogin_.emplace(who, t);
            if (who >= 0 && path == "chat/talk.asp" && isCoinClaim(body)) firstCoin_.emplace(who, t);
        }
        const int kind = path == "garden/huaok.asp" ? 0
                         : path == "pig/huaok.asp"  ? 1
                         : path == "ctyc/huaok.asp" ? 2
                                                    : -1;
        if (kind < 0) return;
        const std::string target = field(line, "target");
        const auto at = target.find("username=b");
        if (at == std::string::npos) return;
        const int account = std::atoi(target.c_str() + at + 10) - 100000;
        bool anyBusy = false;
        for (int k = 0; k < 3; ++k) anyBusy = anyBusy || starts_.count({account, k});
        if (!anyBusy)
            for (int k = 0; k < 3; ++k) starts_[{account, k}] = t;
        else if (!starts_.count({account, kind}))
            starts_[{account, kind}] = t;
    }

    // One runner stdout line.
    void runnerLine(const std::string& line, std::int64_t t) {
        static const std::string categories[] = {"花园:操作完成", "猪场:操作完成", "药场:操作完成"};
        if (line.rfind("cell\t", 0) != 0) return;
        const auto last = line.rfind('\t');
        const std::string text = line.substr(last + 1);
        if (text == "退出江湖:完成") {
            std::lock_guard lock(mutex_);
            ++loggedOut_;
            lastLogout_ = t;
            return;
        }
        if (text == "存点:完成") {
            const int row = std::atoi(line.c_str() + 5);
            std::lock_guard lock(mutex_);
            auto [it, first] = lastSave_.try_emplace(row, t);
            if (!first) {
                saveGaps_.push_back(t - it->second);
                it->second = t;
            }
            return;
        }
        for (int kind = 0; kind < 3; ++kind) {
            if (text != categories[kind]) continue;
            const int row = std::atoi(line.c_str() + 5);
            std::lock_guard lock(mutex_);
            ++finished_;
            const auto it = starts_.find({row, kind});
            if (it == starts_.end()) {
                ++unmatched_;
                return;
            }
            if (t - it->second <= intervalMs_) ++within_;
            durations_.push_back(t - it->second);
            starts_.erase(it);
        }
    }

    void report(std::int64_t endMs, std::string& out) {
        std::lock_guard lock(mutex_);
        long overdue = 0;
        for (const auto& [key, start] : starts_)
            if (endMs - start > intervalMs_) ++overdue;
        const long judged = finished_ - unmatched_ + overdue;
        std::sort(durations_.begin(), durations_.end());
        const double median = durations_.empty() ? 0 : static_cast<double>(durations_[durations_.size() / 2]) / 1000.0;
        long peak = 0;
        for (const auto& [s, n] : perSecond_)
            if (s * 1000 >= measuredFrom_) peak = std::max(peak, n);
        const double span =
            lastRequest_ > firstRequest_ ? static_cast<double>(lastRequest_ - firstRequest_) / 1000.0 : 1;
        char buf[512];
        std::snprintf(buf, sizeof buf, "%8.1f %8ld %9.4f %7ld %7ld %7ld %6.1f%% %8.1f",
                      static_cast<double>(requests_) / span, peak,
                      requests_ ? static_cast<double>(connections_.size()) / static_cast<double>(requests_) : 0.0,
                      finished_, within_, overdue,
                      judged ? 100.0 * static_cast<double>(within_) / static_cast<double>(judged) : 0.0, median);
        out = buf;
    }

    long requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The busiest second is looked for from here on (after the warm-up and its first login pass).
    void measureFrom(std::int64_t ms) {
        std::lock_guard lock(mutex_);
        measuredFrom_ = ms;
    }
    long loggedOut() {
        std::lock_guard lock(mutex_);
        return loggedOut_;
    }
    std::int64_t lastLogout() {
        std::lock_guard lock(mutex_);
        return lastLogout_;
    }

    // First to last of the accounts' first requests of a kind (engine seconds), with the count;
    // unfinished, the whole pass at the rate so far.
    static std::string spanOf(const std::unordered_map<int, std::int64_t>& firsts, int accounts, double timeScale) {
        std::int64_t lo = INT64_MAX, hi = 0;
        for (const auto& [who, t] : firsts) lo = std::min(lo, t), hi = std::max(hi, t);
        const double seconds = firsts.empty() ? 0 : static_cast<double>(hi - lo) / 1000.0 / timeScale;
        char buf[96];
        if (static_cast<int>(firsts.size()) >= accounts || firsts.size() < 2)
            std::snprintf(buf, sizeof buf, "%8.0f s (%zu)", seconds, firsts.size());
        else  // unfinished: the whole pass at the rate so far
            std::snprintf(buf, sizeof buf, "%8.0f s (%zu so far: %.2f s/acc, all ~%.1f h)", seconds, firsts.size(),
                          seconds / static_cast<double>(firsts.size() - 1),
                          seconds / static_cast<double>(firsts.size() - 1) * accounts / 3600.0);
        return std::string(buf);
    }

    // Real ms since `from` until the first and the last of accounts [first, first + count) sent
    // their login; -1 when none or not all did.
    std::pair<std::int64_t, std::int64_t> loginsSince(std::int64_t from, int first, int count) {
        std::lock_guard lock(mutex_);
        std::int64_t lo = INT64_MAX, hi = 0;
        int seen = 0;
        for (const auto& [who, t] : firstLogin_)
            if (who >= first && who < first + count) lo = std::min(lo, t), hi = std::max(hi, t), ++seen;
        return {seen ? lo - from : -1, seen == count ? hi - from : -1};
    }

    std::string loginPass(int accounts, double timeScale) {
        std::lock_guard lock(mutex_);
        return spanOf(firstLogin_, accounts, timeScale);
    }

    // Save points: gaps between an account's consecutive ones (real ms), their share within
    // `periodMs` (+1 s), the 99th percentile and the longest, and the accounts that made any.
    std::string reportSaves(std::int64_t periodMs) {
        std::lock_guard lock(mutex_);
        std::sort(saveGaps_.begin(), saveGaps_.end());
        const auto within = std::upper_bound(saveGaps_.begin(), saveGaps_.end(), periodMs + 1000) - saveGaps_.begin();
        char buf[200];
        std::snprintf(
            buf, sizeof buf, "save points: %zu accounts, %zu gaps, %.1f%% within %.0f s, p99 %.1f s, max %.1f s",
            lastSave_.size(), saveGaps_.size(),
            saveGaps_.empty() ? 0.0 : 100.0 * static_cast<double>(within) / static_cast<double>(saveGaps_.size()),
            static_cast<double>(periodMs) / 1000.0,
            saveGaps_.empty() ? 0.0 : static_cast<double>(saveGaps_[saveGaps_.size() * 99 / 100]) / 1000.0,
            saveGaps_.empty() ? 0.0 : static_cast<double>(saveGaps_.back()) / 1000.0);
        return buf;
    }

    // The walks' figures: login pass, coin claim pass, busiest address.
    void reportWalks(int accounts, double timeScale, std::string& out) {
        std::lock_guard lock(mutex_);
        auto span = [&](const std::unordered_map<int, std::int64_t>& firsts) {
            return spanOf(firsts, accounts, timeScale);
        };
        long peakSecond = 0, peakMinute = 0, peakWalkSecond = 0;
        for (const auto& [key, n] : perAddressWalkSecond_)
            if (key.second * engineSecondMs_ >= measuredFrom_) peakWalkSecond = std::max(peakWalkSecond, n);
        for (const auto& [key, n] : perAddressSecond_)
            if (key.second * engineSecondMs_ >= measuredFrom_) peakSecond = std::max(peakSecond, n);
        for (const auto& [key, n] : perAddressMinute_)
            if (key.second * 60 * engineSecondMs_ >= measuredFrom_) peakMinute = std::max(peakMinute, n);
        std::set<int> addresses;
        for (const auto& [key, n] : perAddressSecond_) addresses.insert(key.first);
        long direct = 0;
        for (const auto& [key, n] : perAddressMinute_)
            if (key.first == 0) direct += n;
        std::string paths;
        for (const auto& [path, n] : directPaths_)
            if (n * 20 >= direct) paths += " " + path + ":" + std::to_string(n);
        out = "login " + span(firstLogin_) + " | coins " + span(firstCoin_) + " | busiest address (engine time) " +
              std::to_string(peakSecond) + "/s " + std::to_string(peakMinute) + "/min, walk pages " +
              std::to_string(peakWalkSecond) + "/s | addresses seen " + std::to_string(addresses.size()) +
              " (direct requests " + std::to_string(direct) + paths + ")";
    }

private:
    // The text of a top-level "name": field (number or string, escapes left as they are).
    static std::string field(const std::string& line, const std::string& name) {
        const std::string key = "\"" + name + "\":";
        const auto at = line.find(key);
        if (at == std::string::npos) return {};
        std::size_t b = at + key.size();
        if (b < line.size() && line[b] == '"') {
            const auto e = line.find('"', b + 1);
            return line.substr(b + 1, e - b - 1);
        }
        auto e = line.find_first_of(",}", b);
        return line.substr(b, e - b);
    }

    // The pages of the walks that go account by account (login, presence, claims, user tasks,
    // logout), not the farm passes, which every account runs on its own.
    static const std::set<std::string>& walkPaths() {
        static const std::set<std::string> paths{"login.asp",          "chat/jhlt.asp",           "chat/online.asp",
                                                 "chat/savevalue.asp", "chat/selectchatroom.asp", "chat/changeroom.asp",
                                                 "chat/talk.asp",      "jhmp/moneyok.asp",        "exit.asp"};
        return paths;
    }

    // The account ("b1NNNNN") a login or chat body names, -1 when none.
    static int accountIn(const std::string& body) {
        for (std::size_t at = body.find("=b1"); at != std::string::npos; at = body.find("=b1", at + 1))
            if (at + 8 <= body.size() && std::all_of(body.begin() + static_cast<long>(at) + 2,
                                                     body.begin() + static_cast<long>(at) + 8, ::isdigit))
                return std::atoi(body.c_str() + at + 2) - 100000;
        return -1;
    }
    // The coin claim's line "/申领金币$ " as the chat post encodes it (GBK, percent-encoded).
    static bool isCoinClaim(const std::string& body) {
        std::string lower = body;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        return lower.find("%c9%ea%c1%ec%bd%f0%b1%d2") != std::string::npos;
    }

    static std::int64_t isoMs(const std::string& iso) {
        std::tm tm{};
        if (!strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return 0;
        const std::int64_t secs = timegm(&tm);
        return secs * 1000 + (iso.size() >= 23 ? std::atoi(iso.c_str() + 20) : 0);
    }

    std::mutex mutex_;
    std::int64_t intervalMs_;
    std::int64_t engineSecondMs_;
    long requests_ = 0;
    std::int64_t firstRequest_ = 0, lastRequest_ = 0;
    std::map<std::int64_t, long> perSecond_;
    std::unordered_set<long> connections_;
    std::unordered_map<FarmKey, std::int64_t, FarmKeyHash> starts_;
    long finished_ = 0, within_ = 0, unmatched_ = 0, loggedOut_ = 0;
    std::int64_t measuredFrom_ = 0;
    std::vector<std::int64_t> durations_;
    std::map<std::pair<int, std::int64_t>, long> perAddressSecond_, perAddressMinute_,
        perAddressWalkSecond_;  // (proxy port, 0: direct)
    std::unordered_map<int, std::int64_t> firstLogin_, firstCoin_;
    std::int64_t lastLogout_ = 0;
    std::map<std::string, long> directPaths_;
    std::unordered_map<int, std::int64_t> lastSave_;
    std::vector<std::int64_t> saveGaps_;
};

std::string defaultProgram(const char* env, const char* built) { return envText(env, built); }

int runScale(int accounts, int seconds, double timeScale) {
    const int plots = envInt("BENCH_PLOTS", 10);
    const int interval = envInt("BENCH_INTERVAL", 2);
    char pattern[] = "/tmp/tavrel-bench-scale-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::create_directories(dir / "config");
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    const int liveImport = envInt("BENCH_LIVE_IMPORT", 0);
    writeWorld(dir / "world.txt", accounts + liveImport, plots);
    const int addresses = std::max(envInt("BENCH_ADDRESSES", 1), 1);
    const bool walks = envInt("BENCH_WALKS", 0) != 0;

    const fs::path fifo = dir / "journal.fifo";
    ::mkfifo(fifo.c_str(), 0600);
    Observations seen(static_cast<std::int64_t>(interval * 60'000.0 * timeScale), timeScale);
    std::thread journalReader([&] {
        std::ifstream in(fifo);
        for (std::string line; std::getline(in, line);) seen.request(line);
    });
    char simScale[32];
    std::snprintf(simScale, sizeof simScale, "%g", 1.0 / timeScale);
    std::vector<std::string> simArgs{defaultProgram("BENCH_SIM", TAVREL_SIM_PATH),
                                     "--world",
                                     (dir / "world.txt").string(),
                                     "--journal",
                                     fifo.string(),
                                     "--time-scale",
                                     simScale};
    // With proxies on, every account travels over one: N addresses are N proxies.
    if (addresses > 1)
        simArgs.insert(simArgs.end(),
                       {"--http-proxies", std::to_string(addresses), "--proxy-list", (dir / "proxies.txt").string()});
    const pid_t sim = spawn(simArgs, (dir / "sim.port").string(), (dir / "sim.log").string());
    const std::string port = waitForFirstLine(dir / "sim.port", sim);
    if (port.empty()) {
        std::fprintf(stderr, "the simulator did not start (%s)\n", (dir / "sim.log").c_str());
        return 1;
    }
    std::vector<std::string> proxies;
    for (int i = 0; addresses > 1 && i < 600 && static_cast<int>(proxies.size()) < addresses; ++i) {
        usleep(50'000);
        proxies.clear();
        std::ifstream list(dir / "proxies.txt");
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) proxies.push_back(line);
    }
    if (addresses > 1 && static_cast<int>(proxies.size()) < addresses) {
        std::fprintf(stderr, "the simulator's proxies are missing (%s)\n", (dir / "sim.log").c_str());
        return 1;
    }
    if (!writeSettings(dir, accounts, plots, interval, proxies)) return 1;
    setenv("TAVREL_CONNECT_TO", ("127.0.0.1:" + port).c_str(), 1);
    char scaleText[32];
    std::snprintf(scaleText, sizeof scaleText, "%g", timeScale);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 1;
    std::vector<std::string> runnerArgs{defaultProgram("BENCH_RUNNER", TAVREL_RUNNER_PATH),
                                        "--dir",
                                        dir.string(),
                                        "--time-scale",
                                        scaleText,
                                        "--status",
                                        "127.0.0.1:0"};
    if (walks) runnerArgs.push_back("--walks-per-address");
    const pid_t runner = spawn(runnerArgs, "", (dir / "runner.log").string(), pipeFds[1]);
    ::close(pipeFds[1]);
    std::string statusAddress;
    std::mutex statusMutex;
    std::thread stdoutReader([&] {
        std::FILE* in = ::fdopen(pipeFds[0], "r");
        char* line = nullptr;
        std::size_t size = 0;
        for (ssize_t n; (n = ::getline(&line, &size, in)) > 0;) {
            std::string text(line, static_cast<std::size_t>(n));
            if (!text.empty() && text.back() == '\n') text.pop_back();
            if (text.rfind("status\t", 0) == 0) {
                std::lock_guard lock(statusMutex);
                statusAddress = text.substr(7);
            }
            seen.runnerLine(text, nowMs());
        }
        std::free(line);
        std::fclose(in);
    });

    long peakThreads = 0;
    const auto warmupEnd = std::chrono::steady_clock::now() + std::chrono::seconds(envInt("BENCH_WARMUP", 0));
    while (std::chrono::steady_clock::now() < warmupEnd) {
        peakThreads = std::max(peakThreads, procStatus(runner, "Threads"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    // Lateness is counted from here: the login pass's burst belongs to the warm-up.
    std::string metricsAtStart;
    {
        std::lock_guard lock(statusMutex);
        if (!statusAddress.empty()) metricsAtStart = httpGet(statusAddress, "/metrics");
    }
    const ProcCpu runnerStart = procCpu(runner), simStart = procCpu(sim);
    const long simRequestsStart = seen.requests();
    seen.measureFrom(nowMs());
    const auto begin = std::chrono::steady_clock::now();
    std::int64_t importStart = 0;
    double importSeconds = -1;
    Watched imported, removed;
    std::vector<double> quietMetricsMs;
    const bool liveRemove = envInt("BENCH_LIVE_REMOVE", 0) != 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(seconds)) {
        if (liveImport > 0 && importStart == 0 &&
            std::chrono::steady_clock::now() - begin >= std::chrono::seconds(30)) {
            std::ofstream csv(dir / "new.csv");
            csv << "name,password,room,tasks\n";
            for (int i = accounts; i < accounts + liveImport; ++i) csv << accountName(i) << ",pw,大厅,0;4;5;6;7\n";
            csv.close();
            importStart = nowMs();
            std::string address;
            {
                std::lock_guard lock(statusMutex);
                address = statusAddress;
            }
            const std::string runnerPath = defaultProgram("BENCH_RUNNER", TAVREL_RUNNER_PATH);
            imported = watchCommand({runnerPath, "import", "--dir", dir.string(), (dir / "new.csv").string()}, dir,
                                    "import", address);
            importSeconds = imported.ok ? imported.seconds : -1;
            // What /metrics costs at this size with no change under way.
            for (int i = 0; i < 5 && !address.empty(); ++i) {
                const auto asked = std::chrono::steady_clock::now();
                httpGet(address, "/metrics");
                quietMetricsMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
            }
            if (liveRemove && imported.ok) {
                std::vector<std::string> args{runnerPath, "remove", "--dir", dir.string()};
                for (int i = accounts; i < accounts + liveImport; ++i) args.push_back(accountName(i));
                removed = watchCommand(args, dir, "remove", address);
            }
        }
        peakThreads = std::max(peakThreads, procStatus(runner, "Threads"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (::waitpid(runner, nullptr, WNOHANG) == runner) {
            std::fprintf(stderr, "the runner ended early (%s)\n", (dir / "runner.log").c_str());
            break;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const ProcCpu runnerEnd = procCpu(runner), simEnd = procCpu(sim);
    const long peakRssKb = procStatus(runner, "VmHWM");
    const long simRequests = seen.requests() - simRequestsStart;
    std::string address;
    {
        std::lock_guard lock(statusMutex);
        address = statusAddress;
    }
    const std::string metrics = address.empty() ? std::string{} : httpGet(address, "/metrics");
    std::ofstream(dir / "metrics.txt") << metrics;
    std::string farm;
    seen.report(nowMs(), farm);

    // The logout of thousands of accounts takes 0.6 s each: watch it for a while, then end the
    // runner at once.
    const long loggedOutBefore = seen.loggedOut();
    const std::int64_t logoutStart = nowMs();
    ::kill(runner, SIGTERM);
    const int logoutSeconds = envInt("BENCH_LOGOUT", 20);
    const auto logoutEnd = std::chrono::steady_clock::now() + std::chrono::seconds(logoutSeconds);
    while (std::chrono::steady_clock::now() < logoutEnd && ::waitpid(runner, nullptr, WNOHANG) != runner)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double logoutWatched = static_cast<double>(nowMs() - logoutStart) / 1000.0;
    const long loggedOutNow = seen.loggedOut() - loggedOutBefore;
    const double logoutPerMinute = static_cast<double>(loggedOutNow) * 60.0 / std::max(logoutWatched, 1.0);
    std::string walksLine;
    const long online = std::lround(metricValue(metrics, "tavrel_accounts_online"));
    if (addresses > 1 || walks) {
        seen.reportWalks(accounts, timeScale, walksLine);
        char buf[160];
        if (loggedOutNow >= online)
            std::snprintf(buf, sizeof buf, " | logout %.0f s (%ld)",
                          static_cast<double>(seen.lastLogout() - logoutStart) / 1000.0 / timeScale, loggedOutNow);
        else
            std::snprintf(buf, sizeof buf, " | logout %ld of %ld in %.0f s: all ~%.1f min", loggedOutNow, online,
                          logoutWatched / timeScale,
                          static_cast<double>(online) / std::max(logoutPerMinute, 1e-9) / timeScale);
        walksLine =
            "# addresses " + std::to_string(addresses) + (walks ? " walks on | " : " walks off | ") + walksLine + buf;
    }
    stopProcess(runner, SIGKILL);
    stdoutReader.join();
    stopProcess(sim, SIGTERM);
    journalReader.join();
    std::ifstream simLog(dir / "sim.log");
    std::string simSummary;
    for (std::string l; std::getline(simLog, l);)
        if (l.find("connections accepted") != std::string::npos) simSummary = l.substr(l.find(':') + 2);

    const double engineMinutes = wall / 60.0 / timeScale;
    std::printf(
        "%6d %5.0f %5g | %7ld %8.1f %7.3f %7.3f | %s | %5.0f %6.0f %5.0f %9.0f %7.0f %7.0f %6.0f %6.0f %6.0f | %6.3f | "
        "%s\n",
        accounts, wall, timeScale, peakThreads, static_cast<double>(peakRssKb) / accounts,
        (runnerEnd.user - runnerStart.user) / engineMinutes, (runnerEnd.sys - runnerStart.sys) / engineMinutes,
        farm.c_str(), metricValue(metrics, "tavrel_engine_threads"), metricValue(metrics, "tavrel_engine_passes"),
        metricValue(metrics, "tavrel_accounts_online"), metricValue(metrics, "tavrel_exchanges_total{result=\"ok\"}"),
        metricValue(metrics, "tavrel_exchanges_total{result=\"failed\"}"),
        metricValue(metrics, "tavrel_farm_passes_skipped_total"),
        histogramP99Ms(metrics, "tavrel_pause_lateness_seconds", metricsAtStart),
        histogramP99Ms(metrics, "tavrel_pass_duration_seconds") / 1000.0, logoutPerMinute,
        simRequests > 0
            ? 1000.0 * (simEnd.user + simEnd.sys - simStart.user - simStart.sys) / static_cast<double>(simRequests)
            : 0.0,
        simSummary.c_str());
    if (!walksLine.empty()) std::printf("%s\n", walksLine.c_str());
    if (liveImport > 0) {
        const auto [first, all] = seen.loginsSince(importStart, accounts, liveImport);
        std::printf(
            "# live import of %d accounts: saved after %.2f s (real; -1: failed, see import.err), first login "
            "%.1f s, all %.1f s after the import began (-1: none / not all by the end)\n",
            liveImport, importSeconds, first < 0 ? -1.0 : static_cast<double>(first) / 1000.0,
            all < 0 ? -1.0 : static_cast<double>(all) / 1000.0);
        std::sort(quietMetricsMs.begin(), quietMetricsMs.end());
        std::printf("# /metrics during the import: slowest answer %.0f ms; after it, with no change: median %.0f ms\n",
                    imported.slowestMetricsMs,
                    quietMetricsMs.empty() ? -1.0 : quietMetricsMs[quietMetricsMs.size() / 2]);
        if (liveRemove)
            std::printf("# live remove of %d accounts: %.2f s (-1: failed, see remove.err); /metrics slowest %.0f ms\n",
                        liveImport, removed.ok ? removed.seconds : -1.0, removed.slowestMetricsMs);
    }
    std::printf("# %s; login pass %s\n", seen.reportSaves(static_cast<std::int64_t>(300'000 * timeScale)).c_str(),
                seen.loginPass(accounts, timeScale).c_str());
    std::fflush(stdout);
    if (envInt("BENCH_KEEP", 0) == 0)
        fs::remove_all(dir);
    else
        std::fprintf(stderr, "kept %s\n", dir.c_str());
    return 0;
}

void printHeader() {
    std::printf(
        "# N: accounts; secs: run; scale: engine time scale | thr: runner peak threads; kB/acc: peak RSS per "
        "account; usr/sys: runner CPU s per engine-minute | req/s: mean, peak1s: busiest second after the warm-up, "
        "newconn: new "
        "connections per request (journal), passes: farm passes ended, within: ended within the interval, overdue: "
        "running past it at the end, share: within/(ended+overdue), med: median pass s | metrics: engine threads, "
        "passes on the loop, online, exchanges ok/failed, farm passes skipped, pause lateness p99 (ms, bucket bound), "
        "walk: login pass duration p99 (s, bucket bound), logout: accounts logged out per minute | sim ms CPU/request "
        "| "
        "simulator counters\n");
    std::printf(
        "%6s %5s %5s | %7s %8s %7s %7s | %8s %8s %9s %7s %7s %7s %7s %8s | %5s %6s %5s %9s %7s %7s %6s %6s %6s "
        "| %6s | %s\n",
        "N", "secs", "scale", "thr", "kB/acc", "usr", "sys", "req/s", "peak1s", "newconn", "passes", "within",
        "overdue", "share", "med", "thr", "passes", "onl", "ok", "failed", "skipped", "p99ms", "walk", "logout",
        "simms", "sim");
}

// ---- load: the simulator alone ----

struct LoadCounts {
    std::atomic<long> ok{0}, failed{0}, connectFailed{0};
};

asio::awaitable<void> loadConnection(asio::ip::tcp::endpoint server, int account, std::int64_t endMs,
                                     std::chrono::milliseconds period, LoadCounts& counts) {
    using asio::ip::tcp;
    auto executor = co_await asio::this_coro::executor;
    tcp::socket socket(executor);
    std::error_code ec;
    co_await socket.async_connect(server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        ++counts.connectFailed;
        co_return;
    }
    asio::streambuf in;
    std::string cookie;
    // One request and its answer; false when it failed.
    auto exchange = [&](const std::string& request) -> asio::awaitable<bool> {
        std::error_code e;
        co_await asio::async_write(socket, asio::buffer(request), asio::redirect_error(asio::use_awaitable, e));
        if (e) co_return false;
        const std::size_t headEnd =
            co_await asio::async_read_until(socket, in, "\r\n\r\n", asio::redirect_error(asio::use_awaitable, e));
        if (e) co_return false;
        std::string head(asio::buffers_begin(in.data()), asio::buffers_begin(in.data()) + static_cast<long>(headEnd));
        in.consume(headEnd);
        const auto cl = head.find("Content-Length: ");
        const std::size_t length = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 16, nullptr, 10);
        if (in.size() < length)
            co_await asio::async_read(socket, in, asio::transfer_exactly(length - in.size()),
                                      asio::redirect_error(asio::use_awaitable, e));
        if (e) co_return false;
        in.consume(length);
        if (const auto sc = head.find("Set-Cookie: "); sc != std::string::npos)
            cookie = head.substr(sc + 12, head.find(';', sc) - sc - 12);
        co_return head.rfind("HTTP/1.1 200", 0) == 0;
    };
    const std::string name = accountName(account);
    const std::string body = "name=" + name + "&pass=pw";
    if (!co_await exchange("POST /login.asp HTTP/1.1\r\nHost: game.example.com\r\nContent-Type: "
                           "application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body)) {
        ++counts.failed;
        co_return;
    }
    asio::steady_timer timer(executor);
    const std::string read = "actid=-1&flowerid=-1";
    // Spread the first requests over one period.
    timer.expires_after(period * (account % 100) / 100);
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    while (nowMs() < endMs) {
        const bool good = co_await exchange(
            "POST /garden/huaok.asp?username=" + name + " HTTP/1.1\r\nHost: game.example.com\r\nCookie: " + cookie +
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(read.size()) +
            "\r\n\r\n" + read);
        if (!good) {
            ++counts.failed;
            co_return;
        }
        ++counts.ok;
        timer.expires_after(period);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

int runLoad(int connections, int seconds, int periodMs) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    char pattern[] = "/tmp/tavrel-bench-load-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    writeWorld(dir / "world.txt", connections, 25);
    const pid_t sim = spawn({defaultProgram("BENCH_SIM", TAVREL_SIM_PATH), "--world", (dir / "world.txt").string(),
                             "--journal", (dir / "journal.jsonl").string()},
                            (dir / "sim.port").string(), (dir / "sim.log").string());
    const std::string port = waitForFirstLine(dir / "sim.port", sim);
    if (port.empty()) return 1;
    asio::io_context io;
    LoadCounts counts;
    const asio::ip::tcp::endpoint server(asio::ip::make_address_v4("127.0.0.1"),
                                         static_cast<std::uint16_t>(std::atoi(port.c_str())));
    const std::int64_t endMs = nowMs() + seconds * 1000L;
    const ProcCpu start = procCpu(sim);
    for (int i = 0; i < connections; ++i)
        asio::co_spawn(io, loadConnection(server, i, endMs, std::chrono::milliseconds(periodMs), counts),
                       asio::detached);
    io.run();
    const ProcCpu end = procCpu(sim);
    const long threads = procStatus(sim, "Threads");
    const long rss = procStatus(sim, "VmHWM");
    stopProcess(sim, SIGTERM);
    const double cpu = end.user + end.sys - start.user - start.sys;
    const long requests = counts.ok.load() + connections;
    std::printf(
        "%6d conns %4ds period %5dms | %9ld ok %6ld failed %6ld unconnected | sim %6.1f s CPU (usr %.1f sys %.1f), "
        "%6.3f ms/request, %ld threads, %ld MB peak\n",
        connections, seconds, periodMs, counts.ok.load(), counts.failed.load(), counts.connectFailed.load(), cpu,
        end.user - start.user, end.sys - start.sys, 1000.0 * cpu / static_cast<double>(requests), threads, rss / 1024);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && (argc == 4 || argc == 5)) {
        const double scale = argc == 5 ? std::atof(argv[4]) : 1.0;
        if (envInt("BENCH_HEADER", 1) != 0) printHeader();
        return runScale(std::atoi(argv[2]), std::atoi(argv[3]), scale > 0 ? scale : 1.0);
    }
    if (mode == "load" && (argc == 4 || argc == 5))
        return runLoad(std::atoi(argv[2]), std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 1000);
    std::fputs(
        "usage: tavrel-bench-scale run N SECONDS [TIME_SCALE]\n"
        "       tavrel-bench-scale load CONNECTIONS SECONDS [PERIOD_MS]\n",
        stderr);
    return 2;
}
