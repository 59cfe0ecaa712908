// One dashboard's minute against the status endpoint at 10,000 accounts, with the live view (the
// WebSocket, permessage-deflate offered as browsers offer it) and with 3 s polling (/accounts.json
// and /metrics, gzip, as the page polls): the bytes the dashboard receives (the kernel's count of
// the TCP payload: headers, framing and all) and the CPU time of the server's thread. With a
// Chromium on PATH, also the page's own main-thread time for both (DevTools Performance.getMetrics
// TaskDuration, the dashboard page loaded and shown first).
//
// The list changes as an engine run changes it: rows written in walk order into a row store, two
// cells a row (time and log), at rows_per_s rows a second (35: the login/presence walk alone,
// 10,000 accounts every 300 s; 120: with farm passes besides). The runner's host takes the feed
// (printing to /dev/null) and marks the rows; the snapshot is a prepared list with the row
// store's cells, as the runner's own is.
//
// BENCH_SECONDS shortens the minute (default 60); every figure is per minute. The push figures
// leave out the first message (the whole list: `snapshot_KB`, and `snapshot_ms` from the token
// to the list read), which a dashboard gets once. Browser rows_per_s 1: the cost of a message
// however little changed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "browser/browser_process.h"
#include "browser/command_line.h"
#include "browser/devtools_pipe.h"
#include "engine/control_ids.h"
#include "engine/row_store.h"
#include "headless/changed_rows.h"
#include "headless/headless_host.h"
#include "headless/status_report.h"
#include "headless/status_server.h"
#include "status_list.h"
#include "support/utf.h"

namespace tavrel::bench {
std::uint64_t tcpBytesReceived(int fd);
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using tavrel::ChangedRows;
using tavrel::StatusServer;
using tavrel::StatusSnapshot;

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int kAccounts = 10000;
constexpr char kToken[] = "bench-token-0123456789abcdef";

std::chrono::seconds measured() {
    const char* text = std::getenv("BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 60;
    return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

double perMinute(double value, std::chrono::seconds span) { return value * 60.0 / static_cast<double>(span.count()); }

// The list, a row store a feeder thread writes as a run does, and the runner's host on it.
class Fleet {
public:
    explicit Fleet(int rowsPerSecond)
        : list_(tavrel::bench::makeSnapshot(kAccounts, 10)),
          out_(std::fopen("/dev/null", "w")),
          host_(out_, kAccounts) {
        host_.attachRows(&rows_);
        feeder_ = std::thread([this, rowsPerSecond] {
            auto next = Clock::now();
            for (std::size_t k = 0; !stop_; ++k) {
                next += std::chrono::microseconds(1000000 / rowsPerSecond);
                std::this_thread::sleep_until(next);
                const int row = static_cast<int>(k % kAccounts);
                rows_.setCellText(row, tavrel::ids::kColumnTime, u"12:" + tavrel::fromUtf8(std::to_string(k % 60)));
                rows_.setCellText(row, tavrel::ids::kColumnLog, k % 2 ? u"花园:操作完成" : u"存点:完成");
            }
        });
    }
    ~Fleet() {
        stop_ = true;
        feeder_.join();
        host_.attachRows(nullptr);
        std::fclose(out_);
    }
    // As the runner's: the list's numbers with the row store's cells and colours.
    StatusSnapshot snapshot() const {
        StatusSnapshot s = list_;
        s.takenAt =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        for (std::size_t i = 0; i < s.accounts.size(); ++i) {
            const int row = static_cast<int>(i);
            s.accounts[i].operationTime = tavrel::toUtf8(rows_.cell(row, tavrel::ids::kColumnTime));
            s.accounts[i].operationLog = tavrel::toUtf8(rows_.cell(row, tavrel::ids::kColumnLog));
            const auto color = rows_.rowColor(row);
            s.accounts[i].color = color ? static_cast<std::int64_t>(*color) : -1;
        }
        return s;
    }
    const ChangedRows& changes() const { return host_.changedRows(); }

private:
    const StatusSnapshot list_;
    tavrel::RowStore rows_;
    std::FILE* out_;
    tavrel::HeadlessHost host_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// CPU seconds of the server's thread ("tavrel-status") so far.
double serverThreadSeconds() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "tavrel-status") continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::atol(field.c_str());
        return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return 0;
}

struct Minute {
    double bytes = 0;  // per minute
    double snapshotBytes = 0;
    double messages = 0;  // per minute
    double serverSeconds = 0;  // per minute
    double snapshotSeconds = 0;  // from the token sent to the snapshot read (built, deflated, sent, inflated)
};

// The live view: the token, the snapshot, then whatever comes for the span.
Minute pushMinute(int port, std::chrono::seconds span) {
    net::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    tcp::resolver resolver(ioc);
    net::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    websocket::permessage_deflate deflate;
    deflate.client_enable = true;
    ws.set_option(deflate);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& request) { request.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, "/live");
    const int fd = ws.next_layer().native_handle();
    const std::uint64_t before = tavrel::bench::tcpBytesReceived(fd);
    const auto asked = Clock::now();
    ws.write(net::buffer(std::string(kToken)));
    beast::flat_buffer buffer;
    ws.read(buffer);
    Minute m;
    m.snapshotSeconds = std::chrono::duration<double>(Clock::now() - asked).count();
    const std::uint64_t afterSnapshot = tavrel::bench::tcpBytesReceived(fd);
    m.snapshotBytes = static_cast<double>(afterSnapshot - before);
    const double cpu = serverThreadSeconds();
    const auto end = Clock::now() + span;
    int messages = 0;
    bool failed = false;
    std::function<void()> readNext = [&] {
        buffer.clear();
        ws.async_read(buffer, [&](beast::error_code ec, std::size_t) {
            if (ec) {
                failed = true;
                return;
            }
            ++messages;
            readNext();
        });
    };
    readNext();
    ioc.run_until(end);
    m.bytes = perMinute(static_cast<double>(tavrel::bench::tcpBytesReceived(fd) - afterSnapshot), span);
    m.messages = perMinute(messages, span);
    m.serverSeconds = perMinute(serverThreadSeconds() - cpu, span);
    beast::error_code ignored;
    ws.next_layer().close(ignored);
    if (failed) m.messages = -1;
    return m;
}

// One GET as the page asks it; the bytes received.
std::uint64_t get(int port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint64_t received = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + kToken +
                                    "\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char chunk[65536];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) received += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return received;
}

Minute pollMinute(int port, std::chrono::seconds span) {
    Minute m;
    const double cpu = serverThreadSeconds();
    const auto start = Clock::now();
    std::uint64_t bytes = 0;
    int polls = 0;
    for (auto next = start; next < start + span; next += 3s) {
        std::this_thread::sleep_until(next);
        bytes += get(port, "/accounts.json") + get(port, "/metrics");
        ++polls;
    }
    std::this_thread::sleep_until(start + span);
    m.bytes = perMinute(static_cast<double>(bytes), span);
    m.messages = perMinute(polls, span);
    m.serverSeconds = perMinute(serverThreadSeconds() - cpu, span);
    return m;
}

void BM_DashboardMinute(benchmark::State& state) {
    const bool push = state.range(0) != 0;
    Fleet fleet(static_cast<int>(state.range(1)));
    StatusServer server([&] { return fleet.snapshot(); }, {}, {}, push ? &fleet.changes() : nullptr);
    std::string error;
    if (!server.start("127.0.0.1", 0, kToken, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Minute m;
    for (auto _ : state) m = push ? pushMinute(server.port(), measured()) : pollMinute(server.port(), measured());
    state.counters["KB_per_min"] = m.bytes / 1000;
    state.counters["server_cpu_ms_per_min"] = m.serverSeconds * 1000;
    state.counters[push ? "messages_per_min" : "polls_per_min"] = m.messages;
    if (push) {
        state.counters["snapshot_KB"] = m.snapshotBytes / 1000;
        state.counters["snapshot_ms"] = m.snapshotSeconds * 1000;
    }
}

// ---- the page in a headless Chromium ----

class Page {
public:
    bool open(const std::string& program) {
        std::vector<std::string> words{program,
                                       "--headless",
                                       "--disable-gpu",
                                       "--disable-sync",
                                       "--window-size=1280,640",
                                       "--disable-background-networking"};
        if (::geteuid() == 0) words.insert(words.begin() + 1, "--no-sandbox");
        browser_ = tavrel::BrowserProcess::start(words);
        if (!browser_) return false;
        pipe_ = std::make_unique<tavrel::DevToolsPipe>(browser_->toBrowser(), browser_->fromBrowser(), -1);
        const auto deadline = Clock::now() + 60s;
        std::string target;
        while (target.empty() && Clock::now() < deadline) {
            json targets;
            if (pipe_->call("Target.getTargets", json::object(), {}, deadline, &targets) == tavrel::PipeResult::Done)
                for (const json& info : targets.value("targetInfos", json::array()))
                    if (info.value("type", "") == "page") target = info.value("targetId", "");
            if (target.empty()) pipe_->pause(Clock::now() + 100ms);
        }
        json attached;
        if (target.empty() || pipe_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                                          deadline, &attached) != tavrel::PipeResult::Done)
            return false;
        session_ = attached.value("sessionId", "");
        return !session_.empty() && command("Page.enable") && command("Performance.enable");
    }
    ~Page() {
        if (browser_) browser_->end(5s);
    }
    bool command(const std::string& method, const json& params = json::object(), json* result = nullptr) {
        return pipe_->call(method, params, session_, Clock::now() + 30s, result) == tavrel::PipeResult::Done;
    }
    bool navigate(const std::string& url) {
        pipe_->forgetEvents();
        return command("Page.navigate", {{"url", url}}) &&
               pipe_->awaitEvent("Page.loadEventFired", session_, Clock::now() + 30s) == tavrel::PipeResult::Done;
    }
    json eval(const std::string& expression) {
        json result;
        if (!command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, &result)) return {};
        return result["result"].value("value", json());
    }
    bool waitFor(const std::string& expression, std::chrono::seconds timeout) {
        for (const auto until = Clock::now() + timeout; Clock::now() < until; pipe_->pause(Clock::now() + 100ms))
            if (eval(expression) == true) return true;
        return false;
    }
    // Seconds of main-thread tasks the page ran so far.
    double taskSeconds() {
        json result;
        if (!command("Performance.getMetrics", json::object(), &result)) return -1;
        for (const json& metric : result.value("metrics", json::array()))
            if (metric.value("name", "") == "TaskDuration") return metric.value("value", 0.0);
        return -1;
    }
    void idle(std::chrono::seconds span) {
        for (const auto until = Clock::now() + span; Clock::now() < until;) {
            pipe_->pause(std::min(until, Clock::now() + 1s));
            pipe_->forgetEvents();
        }
    }

private:
    std::unique_ptr<tavrel::BrowserProcess> browser_;
    std::unique_ptr<tavrel::DevToolsPipe> pipe_;
    std::string session_;
};

void BM_BrowserMinute(benchmark::State& state) {
    const auto program = tavrel::findProgram("chromium");
    if (!program) {
        state.SkipWithError("no chromium on PATH");
        return;
    }
    const bool push = state.range(0) != 0;
    Fleet fleet(static_cast<int>(state.range(1)));
    StatusServer server([&] { return fleet.snapshot(); }, {}, {}, push ? &fleet.changes() : nullptr);
    std::string error;
    if (!server.start("127.0.0.1", 0, kToken, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    double task = 0, cpu = 0;
    for (auto _ : state) {
        Page page;
        if (!page.open(*program) || !page.navigate("http://127.0.0.1:" + std::to_string(server.port()) + "/") ||
            !page.waitFor("!document.getElementById('token-form').hidden", 30s)) {
            state.SkipWithError("the page did not open");
            return;
        }
        page.eval(std::string("document.getElementById('token').value = '") + kToken +
                  "'; document.getElementById('token-form').requestSubmit(); true");
        if (!page.waitFor("document.getElementById('shown').textContent === '10000 / 10000'", 60s)) {
            state.SkipWithError("the list was not shown");
            return;
        }
        page.idle(5s);  // the first list drawn and settled
        const double before = page.taskSeconds();
        const double cpuBefore = serverThreadSeconds();
        page.idle(measured());
        task = perMinute(page.taskSeconds() - before, measured());
        cpu = perMinute(serverThreadSeconds() - cpuBefore, measured());
        const json reads = page.eval(
            "performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname === "
            "'/accounts.json').length");
        state.counters["list_reads"] = reads.is_number() ? reads.get<double>() : -1;
    }
    state.counters["page_task_ms_per_min"] = task * 1000;
    state.counters["server_cpu_ms_per_min"] = cpu * 1000;
}

// {push 1 / poll 0, rows changed a second}
BENCHMARK(BM_DashboardMinute)
    ->ArgNames({"push", "rows_per_s"})
    ->Args({1, 35})
    ->Args({0, 35})
    ->Args({1, 120})
    ->Args({0, 120})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_BrowserMinute)
    ->ArgNames({"push", "rows_per_s"})
    ->Args({1, 1})
    ->Args({1, 120})
    ->Args({0, 120})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
