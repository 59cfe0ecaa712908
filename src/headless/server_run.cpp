#include "headless/server_run.h"

#include "engine/engine.h"
#include "engine/control_ids.h"
#include "engine/row_store.h"
#include "headless/live_fleet.h"
#include "headless/service_notify.h"
#include "headless/status_report.h"
#include "headless/status_server.h"
#include "settings/records.h"
#include "support/utf.h"

namespace tavrel {

std::vector<std::size_t> keepShard(CTavrelData& root, const ServerOptions& options) {
    std::vector<std::size_t> places;
    if (!options.sharded()) return places;
    std::vector<CAcc> kept;
    const auto n = static_cast<std::size_t>(options.shardCount);
    const auto k = static_cast<std::size_t>(options.shardIndex);
    for (std::size_t i = 0; i < root.accounts.size(); ++i)
        if (i % n == k) {
            kept.push_back(std::move(root.accounts[i]));
            places.push_back(i);
        }
    root.accounts = std::move(kept);
    return places;
}

StatusSnapshot runnerSnapshot(Engine& engine, const CTavrelData& root, const std::vector<std::size_t>& globalIndex,
                              std::vector<std::size_t> removedRows) {
    StatusSnapshot s = takeSnapshot(engine, root, globalIndex, std::move(removedRows));
    // The list's cells and colours as the engine wrote them.
    const RowStore& rows = engine.rows();
    std::size_t gone = 0, row = 0;
    for (StatusSnapshot::Account& a : s.accounts) {
        for (; gone < s.removedRows.size() && s.removedRows[gone] == row; ++gone) ++row;
        const int r = static_cast<int>(row++);
        a.operationTime = toUtf8(rows.cell(r, ids::kColumnTime));
        a.operationLog = toUtf8(rows.cell(r, ids::kColumnLog));
        const auto color = rows.rowColor(r);
        a.color = color ? static_cast<std::int64_t>(*color) : -1;
    }
    return s;
}

ServerRun::ServerRun(const ServerOptions& options, Engine& engine, const CTavrelData& root,
                     std::vector<std::size_t> globalIndex, LiveFleet* fleet, const ChangedRows* changes)
    : options_(options),
      engine_(engine),
      root_(root),
      globalIndex_(std::move(globalIndex)),
      fleet_(fleet),
      changes_(changes) {}

ServerRun::~ServerRun() {
    notifier_.reset();
    if (status_) status_->stop();
}

bool ServerRun::start(std::FILE* out, std::FILE* err) {
    if (options_.statusEnabled()) {
        // The dashboard's changes go the control channel's way: applied, saved and logged once.
        StatusActions actions;
        if (fleet_)
            actions = [this](const ControlRequest& request, const std::string& who) {
                return fleet_->handle(request, who);
            };
        status_ = std::make_unique<StatusServer>(
            [this] { return fleet_ ? fleet_->snapshot(globalIndex_) : runnerSnapshot(engine_, root_, globalIndex_); },
            StatusServerLimits{}, std::move(actions), changes_);
        std::string error;
        const StatusAccess access{.token = options_.token, .readToken = options_.readToken};
        if (!status_->start(options_.statusHost, options_.statusPort, access, error)) {
            std::fprintf(err, "tavrel-headless: %s\n", error.c_str());
            return false;
        }
        const bool v6 = options_.statusHost.find(':') != std::string::npos;
        std::fprintf(out, "status\t%s%s%s:%d\n", v6 ? "[" : "", options_.statusHost.c_str(), v6 ? "]" : "",
                     status_->port());
        std::fflush(out);
    }
    notifier_ = std::make_unique<ServiceNotifier>(engine_);
    notifier_->start();
    return true;
}

void ServerRun::stopping() {
    if (notifier_) notifier_->stopping();
}

}  // namespace tavrel
