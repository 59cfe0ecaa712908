#include "headless/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string_view>

#include "engine/control_ids.h"
#include "engine/engine.h"
#include "headless/bulk_commands.h"
#include "headless/control_commands.h"
#include "headless/control_socket.h"
#include "headless/live_fleet.h"
#include "headless/headless_host.h"
#include "headless/proxy_commands.h"
#include "headless/settings_check.h"
#include "headless/server_run.h"
#include "log/operation_log.h"
#include "settings/records.h"
#include "support/paths.h"
#include "support/threads.h"
#include "support/time_scale.h"
#include "wiring/engine_wiring.h"

namespace tavrel {
namespace {

bool parseScale(const char* text, double& scale) {
    const auto value = parseTimeScale(text ? text : "");
    if (value) scale = *value;
    return value.has_value();
}

// "logging out: N of M accounts" lines on err, whenever another 5% are done or 10 s have passed.
class LogoutLines {
public:
    explicit LogoutLines(std::FILE* err) : err_(err) {}
    // `total`: the accounts the logout sends exits for, known once it has begun.
    void update(int done, int total) {
        if (total <= 0) return;
        total_ = total;
        const auto now = std::chrono::steady_clock::now();
        const int step = std::max(1, total_ / 20);
        if (done == printed_ || (done < printed_ + step && done < total_ && now - lastLine_ < std::chrono::seconds(10)))
            return;
        std::fprintf(err_, "tavrel-headless: logging out: %d of %d accounts\n", done, total_);
        std::fflush(err_);
        printed_ = done;
        lastLine_ = now;
    }

private:
    int total_ = 0;
    std::FILE* err_;
    int printed_ = 0;
    std::chrono::steady_clock::time_point lastLine_ = std::chrono::steady_clock::now();
};

}  // namespace

const char* const kRunnerUsage =
    "usage: tavrel-headless [--dir DIR] [--time-scale F] [--accept-damaged] [--walks-per-address]\n"
    "                       [--failover] [--status ADDR:PORT] [--status-allow-remote]\n"
    "                       [--status-token-file FILE] [--status-read-token-file FILE] [--shard K/N]\n";
const char* const kRunnerOptions =
    "Runs the engine on the settings of DIR; SIGINT, SIGTERM, SIGHUP, SIGUSR1 or SIGUSR2 logs every account\n"
    "out and exits.\n"
    "  --dir DIR                 folder of TavrelData.jh and of the log folder (default: the program's folder)\n"
    "  --time-scale F            engine clock scale, 0.0001 to 100 (default TAVREL_TIME_SCALE or 1)\n"
    "  --accept-damaged          run on what a damaged settings file held, after keeping a copy of it\n"
    "  --walks-per-address       walk the accounts of each connection (direct, each proxy) side by side\n"
    "                            instead of all accounts in one walk\n"
    "  --failover                accounts of a proxy down for long log in again over a spare proxy.\n"
    "                            Both are choices kept in TavrelChoices.txt beside TavrelData.jh (lines\n"
    "                            walks_per_address=1, failover=1; off by default), which the window sets too;\n"
    "                            the flags switch them on for this run whatever the file says.\n";

std::string headlessUsage() {
    std::string text = kRunnerUsage;
    text += kImportUsage;
    text += kExportUsage;
    text += kProxiesUsage;
    text += kControlUsage;
    text += "       tavrel-headless [import | export | proxies | remove | pause | resume | status] -h | --help\n\n";
    text += kRunnerOptions;
    text += kServerUsage;
    text += "  -h, --help                print this and exit\n\n";
    text += kImportOptions;
    text += "\n";
    text += kExportOptions;
    text += "\n";
    text += kProxiesOptions;
    text += kControlOptions;
    return text;
}

bool parseRunnerArguments(int argc, const char* const* argv, RunnerOptions& options, std::string& error) {
    options.dir = executableFolder();
    options.timeScale = 1;
    if (const char* env = std::getenv("TAVREL_TIME_SCALE"); env && *env && !parseScale(env, options.timeScale)) {
        error = std::string("TAVREL_TIME_SCALE must be ") + timeScaleRangeText() + ", not " + env;
        return false;
    }
    if (const char* env = std::getenv("TAVREL_CONNECT_TO"); env && *env) {
        options.connectTo = parseConnectOverride(env);
        if (!options.connectTo) {
            error = std::string("TAVREL_CONNECT_TO must be ADDRESS:PORT, not ") + env;
            return false;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--dir" || arg == "--time-scale") && i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return false;
        }
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--accept-damaged") {
            options.acceptDamaged = true;
        } else if (arg == "--walks-per-address") {
            options.walksPerAddress = true;
        } else if (arg == "--failover") {
            options.failover = true;
        } else if (arg == "--dir") {
            options.dir = argv[++i];
        } else if (arg == "--time-scale") {
            if (!parseScale(argv[++i], options.timeScale)) {
                error = std::string("--time-scale needs ") + timeScaleRangeText();
                return false;
            }
        } else if (const int taken = parseServerArgument(argc, argv, i, options.server, error); taken != 0) {
            if (taken < 0) return false;
        } else {
            error = "unknown argument " + std::string(arg);
            return false;
        }
    }
    return checkServerOptions(options.server, error);
}

std::mutex& settingsWriteMutex() {
    static std::mutex mutex;
    return mutex;
}

int runHeadless(const RunnerOptions& options, StopRequest& stop, std::FILE* out, std::FILE* err) {
    // One writer per folder, held until the process ends (the final save included).
    SettingsLock folderLock;
    if (!lockRunnerFolder(options.dir, folderLock, err, options.server.sharded())) return 2;
    CTavrelData root;
    root.settingsFolder = options.dir;
    if (!loadRunnerSettings(root, options.acceptDamaged, err)) {
        // A folder without settings is left as it was found.
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(root.settingsFile(), ec)))
            folderLock.releaseRemovingMadeFile();
        return 2;
    }
    // A shard runs its part of the list under the accounts' places in the whole list.
    const std::vector<std::size_t> places = keepShard(root, options.server);
    if (root.accounts.empty()) {
        std::fprintf(err, "tavrel-headless: shard %d/%d holds no accounts\n", options.server.shardIndex,
                     options.server.shardCount);
        return 2;
    }
    OperationLog log(options.dir);
    // Live changes through the control channel; shards share one file that none of them writes,
    // so they take none.
    std::unique_ptr<LiveFleet> fleet;
    if (!options.server.sharded()) fleet = std::make_unique<LiveFleet>(root, options.dir);
    if (std::string problem; fleet && !fleet->loadPaused(problem)) {
        std::fprintf(err, "tavrel-headless: the paused accounts are not known: %s\n", problem.c_str());
        return 2;
    }

    HeadlessHost host(out, static_cast<int>(root.accounts.size()), err);
    host.setRowNumbers(places);

    int status = 0;
    {
        EngineOptions engineSetup = engineOptions({}, options.connectTo);
        engineSetup.globalIndex = places;
        engineSetup.proxyPoolFolder = options.dir;
        engineSetup.choicesFolder = options.dir;
        engineSetup.walksPerAddress = options.walksPerAddress;
        engineSetup.failover = options.failover;
        engineSetup.saveSettingsAtStart = !options.server.sharded();
        const std::vector<std::size_t> paused = fleet ? fleet->pausedRows() : std::vector<std::size_t>{};
        engineSetup.pausedAtStart = paused;
        Engine engine(root, host, log, std::move(engineSetup));
        engine.clock().setScale(options.timeScale);
        // The list as the window shows it before a start.
        for (std::size_t i = 0; i < root.accounts.size(); ++i) {
            engine.rows().setCellText(static_cast<int>(i), ids::kColumnState, u"离线");
            engine.rows().setCellText(static_cast<int>(i), ids::kColumnName, root.accounts[i].name);
        }
        for (const std::size_t i : paused) {
            engine.rows().setCellText(static_cast<int>(i), ids::kColumnState, std::u16string(kPausedText));
            engine.rows().setCellText(static_cast<int>(i), ids::kColumnLog, u"已暂停,恢复前不再登陆");
        }
        // The fleet lets go of the engine before it goes, after the servers that use it.
        struct Attached {
            LiveFleet* fleet;
            ~Attached() {
                if (fleet) fleet->attach(nullptr);
            }
        } attached{fleet.get()};
        if (fleet) fleet->attach(&engine);
        ServerRun server(options.server, engine, root, places, fleet.get(), &host.changedRows());
        ControlServer control(
            [&fleet](const ControlRequest& request, const ControlPeer& peer) { return fleet->handle(request, peer); });
        if (!server.start(out, err)) {
            status = 2;
        } else {
            engine.startEngine();
            engine.waitStartEnded(std::chrono::hours(24));
        }
        host.flush();
        // The start's own outcome: a live change refused or applied meanwhile shows a message too.
        if (status != 0 || !engine.startRan() || !engine.busy()) {
            status = 2;
        } else {
            // Only the lock holder listens, and only while its engine runs.
            if (std::string problem; fleet && !control.start(controlSocketPath(options.dir), problem))
                std::fprintf(err, "tavrel-headless: no control channel: %s\n", problem.c_str());
            stop.wait();
            // A change is applied whole before the logout begins, or refused: none is saved
            // for an engine that no longer takes it.
            if (fleet) fleet->close();
            control.stop();
            server.stopping();
            engine.logoutAll();
            // The logout takes 600 ms of engine time per online account (50 minutes for 5,000 in
            // real time); workers end at their next step. Progress every 5% or 10 s.
            LogoutLines lines(err);
            const auto update = [&] {
                const LogoutProgress progress = engine.logoutProgress();
                lines.update(static_cast<int>(progress.passed), static_cast<int>(progress.total));
            };
            while (!engine.waitIdle(std::chrono::seconds(1))) update();
            update();
        }
    }
    // Everything the engine wrote is on the output before the runner ends.
    host.flush();
    // Timer ticks and the ends of engine threads finish before the process does.
    waitForThreads(std::chrono::seconds(10));
    // Shards share one settings file and never write it.
    if (status == 0 && !options.server.sharded()) {
        // The fleet takes the write lock itself, after its own lock (the order a live change keeps).
        const auto saveRoot = [&] {
            std::lock_guard lock(settingsWriteMutex());
            return root.saveSettings();
        };
        if (const SettingsSave saved = fleet ? fleet->save() : saveRoot(); !saved.ok) {
            std::fprintf(err, "tavrel-headless: the settings were not saved: %s\n", saved.reason.c_str());
            status = 3;
        }
    }
    return status;
}

}  // namespace tavrel
