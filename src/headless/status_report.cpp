#include "headless/status_report.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "settings/password_mask.h"
#include "settings/records.h"
#include "support/utf.h"

namespace tavrel {
namespace {

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

void metric(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string failureKindName(FailureKind kind) { return std::string(kFailureKindNames[static_cast<std::size_t>(kind)]); }

std::string utf8(const std::u16string& text) { return toUtf8(text); }

}  // namespace

StatusSnapshot takeSnapshot(const Engine& engine, const CTavrelData& root,
                            const std::vector<std::size_t>& globalIndex) {
    StatusSnapshot s;
    s.running = engine.running();
    s.busy = engine.busy();
    s.takenAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    s.engineThreads = engine.threadCount();
    s.accounts.reserve(root.accounts.size());
    for (std::size_t i = 0; i < root.accounts.size(); ++i) {
        s.accounts.push_back({.index = i < globalIndex.size() ? globalIndex[i] : i,
                              .name = utf8(root.accounts[i].name),
                              .online = engine.accountOnline(i),
                              .presence = engine.accountPresence(i)});
        // A game page could echo what was posted: the password never leaves this way.
        if (const std::u16string& password = root.accounts[i].password; !password.empty()) {
            PresenceNumbers& p = s.accounts.back().presence;
            for (std::u16string* text : {&p.lastFailure, &p.lastFailurePage, &p.lastFailureAnswer})
                *text = maskPassword(std::move(*text), password);
        }
    }
    if (const auto run = engine.runState()) {
        s.exchanges = run->counters.exchanges();
        s.failedExchanges = run->counters.failedExchanges();
        for (std::size_t k = 0; k < kFailureKinds; ++k)
            s.failures[k] = run->counters.failures(static_cast<FailureKind>(k));
        s.passes = run->counters.passes();
        s.lastSuccessAgeSeconds = std::chrono::duration<double>(run->counters.backoff().sinceLastSuccess()).count();
    }
    return s;
}

std::string metricsText(const StatusSnapshot& s) {
    std::string out;
    std::size_t online = 0;
    std::uint64_t logins = 0, drops = 0;
    for (const auto& a : s.accounts) {
        online += a.online ? 1 : 0;
        logins += static_cast<std::uint64_t>(a.presence.logins);
        drops += static_cast<std::uint64_t>(a.presence.drops);
    }
    metric(out, "tavrel_engine_running", "gauge", "1 while the engine runs (after its first pass).");
    out += "tavrel_engine_running " + std::to_string(s.running ? 1 : 0) + "\n";
    metric(out, "tavrel_engine_threads", "gauge", "Engine threads now running.");
    out += "tavrel_engine_threads " + std::to_string(s.engineThreads) + "\n";
    metric(out, "tavrel_accounts", "gauge", "Accounts this instance runs.");
    out += "tavrel_accounts " + std::to_string(s.accounts.size()) + "\n";
    metric(out, "tavrel_accounts_online", "gauge", "Accounts now online.");
    out += "tavrel_accounts_online " + std::to_string(online) + "\n";
    metric(out, "tavrel_logins_total", "counter", "Logins in this engine run.");
    out += "tavrel_logins_total " + std::to_string(logins) + "\n";
    metric(out, "tavrel_drops_total", "counter", "Accounts found dropped in this engine run.");
    out += "tavrel_drops_total " + std::to_string(drops) + "\n";
    metric(out, "tavrel_exchanges_total", "counter", "Exchanges with the game in this engine run, by result.");
    out += "tavrel_exchanges_total{result=\"ok\"} " + std::to_string(s.exchanges) + "\n";
    out += "tavrel_exchanges_total{result=\"failed\"} " + std::to_string(s.failedExchanges) + "\n";
    metric(out, "tavrel_failures_total", "counter", "Account failures in this engine run, by kind.");
    for (std::size_t k = 0; k < kFailureKinds; ++k)
        out += "tavrel_failures_total{kind=\"" + std::string(kFailureKindNames[k]) + "\"} " +
               std::to_string(s.failures[k]) + "\n";
    metric(out, "tavrel_pass_duration_seconds", "histogram", "Duration of the login and presence passes.");
    for (std::size_t b = 0; b < kPassBuckets.size(); ++b)
        out += "tavrel_pass_duration_seconds_bucket{le=\"" + number(kPassBuckets[b]) + "\"} " +
               std::to_string(s.passes.counts[b]) + "\n";
    out += "tavrel_pass_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(s.passes.count) + "\n";
    out += "tavrel_pass_duration_seconds_sum " + number(s.passes.sum) + "\n";
    out += "tavrel_pass_duration_seconds_count " + std::to_string(s.passes.count) + "\n";
    // Accounts count as online until a pass finds them gone: this is what shows a game that stopped
    // answering.
    if (s.lastSuccessAgeSeconds >= 0) {
        metric(out, "tavrel_last_exchange_success_age_seconds", "gauge",
               "Seconds since an exchange with the game last got an answer.");
        out += "tavrel_last_exchange_success_age_seconds " + number(s.lastSuccessAgeSeconds) + "\n";
    }
    return out;
}

std::string accountsJson(const StatusSnapshot& s) {
    using nlohmann::json;
    json accounts = json::array();
    for (const auto& a : s.accounts) {
        const PresenceNumbers& p = a.presence;
        json account = {{"index", a.index},
                        {"name", a.name},
                        {"state", a.online ? "online"
                                  : s.busy ? "offline"
                                           : "stopped"},
                        {"online_since", p.onlineSince},
                        {"online_seconds", p.onlineSeconds},
                        {"logins", p.logins},
                        {"drops", p.drops},
                        {"logins_today", p.loginsToday},
                        {"drops_today", p.dropsToday},
                        {"last_failure", nullptr}};
        if (p.lastFailureTime != 0)
            account["last_failure"] = {{"text", utf8(p.lastFailure)},
                                       {"kind", failureKindName(p.lastFailureKind)},
                                       {"time", p.lastFailureTime},
                                       {"page", utf8(p.lastFailurePage)},
                                       {"answer", utf8(p.lastFailureAnswer)}};
        accounts.push_back(std::move(account));
    }
    const json doc = {{"running", s.running}, {"time", s.takenAt}, {"accounts", std::move(accounts)}};
    // Texts from the game may hold anything: never fail on them.
    return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tavrel
