#pragma once
// An engine against the in-process game simulator: settings pointing at the simulated game,
// a recording host, a temporary folder for the settings file and the logs, and a small clock
// scale. Timer ticks are fired by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "engine/control_ids.h"
#include "engine/engine.h"
#include "engine/run_state.h"
#include "log/operation_log.h"
#include "codec/gbk.h"
#include "recording_host.h"
#include "sim/sim_fixture.h"
#include "support/threads.h"
#include "support/utf.h"
#include "wiring/engine_wiring.h"

namespace tavrel::test {

using namespace std::chrono_literals;

inline constexpr double kTestScale = 0.001;  // five engine minutes in 300 ms

class EngineTest : public sim::SimulatorTest {
protected:
    void SetUp() override {
        sim::SimulatorTest::SetUp();
        if (HasFatalFailure()) return;
        pointAt(port());
        char pattern[] = "/tmp/tavrel-engine-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        log = std::make_unique<OperationLog>(folder);
        root.settingsFolder = folder;
        CParameter& p = root.parameter;
        p.loginPage = u"http://game.example.com/index.asp";
        p.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
        p.selfRescuePage = u"http://game.example.com/yamen/closeok.asp";
        p.revivePage = u"http://game.example.com/yamen/fuhuook.asp";
        p.salaryPage = u"http://game.example.com/jhmp/moneyok.asp";
        root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
    }

    void TearDown() override {
        if (engine) {
            if (engine->busy()) {
                engine->logoutAll();
                engine->waitIdle(60s);
            }
            engine.reset();
        }
        // The engine waited until its threads let go of it; each thread still counts itself out
        // a moment later, so the count is waited for, not read at once.
        EXPECT_TRUE(waitForThreads(30s));
        sim::SimulatorTest::TearDown();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    // The folder whose proxy pool the start reads (tests of the pool set it to `folder`).
    std::optional<std::filesystem::path> proxyPoolFolder;
    // The folder whose runner choices file the start reads (tests of the file set it to `folder`).
    std::optional<std::filesystem::path> choicesFolder;

    // Where the engine's direct connections go (the simulator unless a test says otherwise).
    void pointAt(std::uint16_t port) { connectTo = ConnectOverride{"127.0.0.1", std::to_string(port)}; }

    CAcc& addAccount(const std::u16string& name, const std::u16string& password, const std::u16string& room = u"",
                     std::vector<int> taskIds = {}) {
        root.accounts.emplace_back();
        CAcc& a = root.accounts.back();
        a.name = name;
        a.password = password;
        a.room = room;
        a.taskIds = std::move(taskIds);
        return a;
    }

    // An engine with every worker of the wiring, or with the given launchers instead.
    void makeEngine(std::optional<WorkerLaunchers> launchers = std::nullopt) {
        if (engine) return;
        host = std::make_unique<RecordingHost>(static_cast<int>(root.accounts.size()));
        EngineOptions options = engineOptions(timeouts, connectTo);
        if (launchers) options.launchers = std::move(*launchers);
        options.walksPerAddress = walksPerAddress;
        options.failover = failover;
        options.manualTimers = true;
        options.proxyPoolFolder = proxyPoolFolder;
        options.choicesFolder = choicesFolder;
        options.pausedAtStart = pausedAtStart;
        options.timerObserver = [h = host.get()](int id, std::int64_t ms) { h->recordTimer(id, ms); };
        engine = std::make_unique<Engine>(root, *host, *log, std::move(options));
        engine->clock().setScale(kTestScale);
    }

    // The current run's state, or the last one seen once the logout has dropped it.
    RunState& run() {
        if (auto state = engine->runState()) lastRun = std::move(state);
        if (!lastRun) throw std::logic_error("no run yet");
        return *lastRun;
    }
    AccountRuntime& rt(std::size_t i) { return run().account(i); }

    // Starts the engine and waits for the end of the first pass: the engine is idle, or its
    // workers run and the pass has enabled 全部退出.
    void startFirstPass() {
        makeEngine();
        const auto logoutEnabled = [&] {
            std::size_t n = 0;
            for (const auto& [id, enabled] : host->controlChanges()) n += id == ids::kLogoutAll && enabled ? 1 : 0;
            return n;
        };
        const std::size_t before = logoutEnabled();
        engine->startEngine();
        ASSERT_TRUE(waitFor([&] { return engine->waitIdle(0ms) || logoutEnabled() > before; }, 60s));
        ASSERT_TRUE(host->messages().empty()) << toUtf8(host->messages().front());
        ASSERT_TRUE(engine->running());
        run();
    }

    // One later pass, as a tick of the pass timer starts it.
    void runPass() {
        engine->onTimer(ids::kPassTimer);
        ASSERT_TRUE(engine->waitIdle(60s));
    }

    void logout() {
        engine->logoutAll();
        ASSERT_TRUE(engine->waitIdle(60s));
    }

    // Everything appended to the category's log files of this test, decoded.
    std::u16string logText(const std::u16string& category) const {
        if (engine) engine->flushLog(30s);  // the engine writes its log on a thread of its own
        std::string bytes;
        const std::string prefix = toUtf8(category);
        for (const auto& entry : std::filesystem::directory_iterator(folder / "操作日志")) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 12) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            bytes += s.str();
        }
        return fromGbk(bytes);
    }
    bool logExists(const std::u16string& category) const {
        if (engine) engine->flushLog(30s);
        for (const auto& entry : std::filesystem::directory_iterator(folder / "操作日志"))
            if (entry.path().filename().string().rfind(toUtf8(category), 0) == 0) return true;
        return false;
    }

    // The lines of a log without their time prefix ("HH:MM:SS:"), each ending in CR LF.
    std::vector<std::u16string> logLines(const std::u16string& category) const {
        std::vector<std::u16string> lines;
        const std::u16string text = logText(category);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find(u"\r\n", pos);
            if (end == std::u16string::npos) end = text.size();
            std::u16string line = text.substr(pos, end - pos);
            pos = end + 2;
            if (line.empty()) {  // the farm log separates its blocks with empty lines
                lines.push_back(line);
                continue;
            }
            EXPECT_GE(line.size(), 9u);
            EXPECT_EQ(line[2], u':');
            EXPECT_EQ(line[5], u':');
            EXPECT_EQ(line[8], u':');
            lines.push_back(line.size() >= 9 ? line.substr(9) : line);
        }
        return lines;
    }

    // Journal entries sent with the given cookie.
    std::vector<sim::JournalEntry> requestsWithCookie(const std::u16string& cookie) {
        std::vector<sim::JournalEntry> out;
        for (const auto& e : journal().entries())
            if (e.header("Cookie") == toUtf8(cookie)) out.push_back(e);
        return out;
    }

    std::size_t countPath(const std::string& path) { return journal().entriesFor(path).size(); }

    // Waits (real time) until `condition` holds while the engine's threads keep running; the
    // condition is checked every millisecond. False on time-out.
    static bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 30s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Until the journal holds n requests of that path.
    bool waitForRequests(const std::string& path, std::size_t n, std::chrono::milliseconds timeout = 30s) {
        return waitFor([&] { return countPath(path) >= n; }, timeout);
    }
    // Until the row's cell shows the text.
    bool waitForCell(int row, int column, const std::u16string& text, std::chrono::milliseconds timeout = 30s) {
        return waitFor([&] { return host->cell(row, column) == text; }, timeout);
    }

    std::filesystem::path folder;
    std::unique_ptr<OperationLog> log;
    std::optional<ConnectOverride> connectTo;
    // Session time-outs of the engine made next: loopback answers come at once.
    SessionTimeouts timeouts{.connect = 3s, .send = 3s, .receive = 3s};
    bool walksPerAddress = false;
    bool failover = false;
    // Accounts paused in the runner before the start (by index).
    std::vector<std::size_t> pausedAtStart;
    std::shared_ptr<RunState> lastRun;
    CTavrelData root;
    std::unique_ptr<RecordingHost> host;
    std::unique_ptr<Engine> engine;
};

// Every pause of an engine clock while it lives, with the name of the pausing pass, so tests
// check the pauses a worker makes without timing wall clocks.
class PauseRecorder {
public:
    explicit PauseRecorder(EngineClock& clock) : clock_(clock), log_(std::make_shared<Log>()) {
        // The clock calls its observer outside its lock: the log lives as long as any call does.
        clock_.setObserver([log = log_](std::chrono::milliseconds t, const std::string& who) {
            std::function<void()> hook;
            {
                std::lock_guard lock(log->mutex);
                log->pauses.push_back({who, t, std::chrono::system_clock::now()});
                if (log->hook && log->hookAt == t) hook.swap(log->hook);
            }
            if (hook) hook();
        });
    }
    ~PauseRecorder() { clock_.setObserver(nullptr); }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    // The pauses of the passes of that name, in order.
    std::vector<std::chrono::milliseconds> of(const std::string& thread) const {
        std::lock_guard lock(log_->mutex);
        std::vector<std::chrono::milliseconds> out;
        for (const auto& p : log_->pauses)
            if (p.thread == thread) out.push_back(p.time);
        return out;
    }
    // How many pauses of that length passes of that name began.
    std::size_t count(const std::string& thread, std::chrono::milliseconds time) const {
        const auto all = of(thread);
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), time));
    }
    // When the first pause of that length of a pass of that name began (wall clock, as the
    // simulator's journal stamps requests); nullopt while there was none.
    std::optional<std::chrono::system_clock::time_point> began(const std::string& thread,
                                                               std::chrono::milliseconds time) const {
        std::lock_guard lock(log_->mutex);
        for (const auto& p : log_->pauses)
            if (p.thread == thread && p.time == time) return p.at;
        return std::nullopt;
    }
    // Runs `hook` once, where the pause runs (the engine's loop), as the next pause of that
    // length begins: it must not wait for the engine.
    void onceAt(std::chrono::milliseconds time, std::function<void()> hook) {
        std::lock_guard lock(log_->mutex);
        log_->hookAt = time;
        log_->hook = std::move(hook);
    }
    void clear() {
        std::lock_guard lock(log_->mutex);
        log_->pauses.clear();
    }

private:
    struct Pause {
        std::string thread;
        std::chrono::milliseconds time;
        std::chrono::system_clock::time_point at;
    };
    struct Log {
        std::mutex mutex;
        std::vector<Pause> pauses;
        std::chrono::milliseconds hookAt{-1};
        std::function<void()> hook;
    };
    EngineClock& clock_;
    std::shared_ptr<Log> log_;
};

// "METHOD path" of journal entries.
inline std::vector<std::string> describe(const std::vector<sim::JournalEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.method + " " + e.path);
    return out;
}

}  // namespace tavrel::test
