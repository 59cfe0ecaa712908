#include "headless/runner.h"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include "engine/control_ids.h"
#include "engine/engine.h"
#include "headless/headless_host.h"
#include "headless/server_run.h"
#include "log/operation_log.h"
#include "settings/records.h"
#include "support/paths.h"
#include "support/threads.h"
#include "wiring/engine_wiring.h"

namespace tavrel {
namespace {

bool parseScale(const char* text, double& scale) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (*end != '\0' || !(value > 0) || value > 1e6) return false;
    scale = value;
    return true;
}

// TAVREL_CONNECT_TO=ADDRESS:PORT: direct connections go there while requests name the game host.
std::optional<ConnectOverride> connectOverrideFromEnvironment() {
    const char* text = std::getenv("TAVREL_CONNECT_TO");
    if (!text || !*text) return std::nullopt;
    return parseConnectOverride(text);
}

}  // namespace

const char* const kRunnerUsage =
    "usage: tavrel-headless [--dir DIR] [--time-scale F] [--status ADDR:PORT ...] [--shard K/N]\n"
    "  --dir DIR         folder of TavrelData.jh and of the log folder (default: the program's folder)\n"
    "  --time-scale F    engine time runs F times real time per unit (0.01: a five-minute pass every 3 s)\n";

bool parseRunnerArguments(int argc, const char* const* argv, RunnerOptions& options, std::string& error) {
    options.dir = executableFolder();
    options.timeScale = 1;
    if (const char* env = std::getenv("TAVREL_TIME_SCALE"); env && *env && !parseScale(env, options.timeScale)) {
        error = "TAVREL_TIME_SCALE is not a positive number";
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--dir" || arg == "--time-scale") && i + 1 >= argc) {
            error = std::string(arg) + " needs a value";
            return false;
        }
        if (arg == "--dir") {
            options.dir = argv[++i];
        } else if (arg == "--time-scale") {
            if (!parseScale(argv[++i], options.timeScale)) {
                error = "--time-scale needs a positive number";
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
    CTavrelData root;
    root.settingsFolder = options.dir;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(root.settingsFile(), ec)) {
        std::fprintf(err, "tavrel-headless: no settings file %s\n", root.settingsFile().c_str());
        return 2;
    }
    root.loadSettings();
    if (root.accounts.empty()) {
        std::fprintf(err, "tavrel-headless: the settings in %s hold no accounts\n", root.settingsFile().c_str());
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

    HeadlessHost host(out, static_cast<int>(root.accounts.size()));
    host.setRowNumbers(places);
    // The list as the window shows it before a start.
    for (std::size_t i = 0; i < root.accounts.size(); ++i) {
        host.setCellText(static_cast<int>(i), ids::kColumnState, u"离线");
        host.setCellText(static_cast<int>(i), ids::kColumnName, root.accounts[i].name);
    }

    int status = 0;
    {
        EngineOptions engineSetup = engineOptions({}, connectOverrideFromEnvironment());
        engineSetup.globalIndex = places;
        engineSetup.saveSettingsAtStart = !options.server.sharded();
        Engine engine(root, host, log, std::move(engineSetup));
        engine.clock().setScale(options.timeScale);
        ServerRun server(options.server, engine, root, places);
        if (!server.start(out, err)) {
            status = 2;
        } else {
            engine.startEngine();
        }
        // Only a failed start shows a message.
        if (status != 0 || host.messagesShown() > 0 || !engine.busy()) {
            status = 2;
        } else {
            stop.wait();
            server.stopping();
            engine.logoutAll();
            // The logout takes 600 ms of engine time per account; workers end at their next step.
            while (!engine.waitIdle(std::chrono::seconds(1))) {
            }
        }
        host.killAllTimers();
    }
    // Timer ticks and the ends of engine threads finish before the process does.
    waitForThreads(std::chrono::seconds(10));
    // Shards share one settings file and never write it.
    if (status == 0 && !options.server.sharded()) {
        std::lock_guard lock(settingsWriteMutex());
        root.saveSettings();
    }
    return status;
}

}  // namespace tavrel
