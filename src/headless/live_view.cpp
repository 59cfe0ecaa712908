/*
 * Turns status snapshots into the JSON messages of the live view. A LiveRound reads the change
 * version when it is made, takes the snapshot only when a client needs it, and keeps the whole
 * message and each delta so that clients at the same point share one text. next() compares a
 * client's cursor with that state, chooses the whole view, a delta or nothing, and moves the
 * cursor on.
 */
#include "headless/live_view.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "headless/changed_rows.h"

namespace tavrel {
namespace {

// A delta of more rows than this share of the list costs about what the whole list does.
constexpr std::size_t kWholeShare = 4;
// Up to this many rows go as a delta however short the list is. Beyond it kWholeShare decides: of
// 1000 accounts, 250 changed rows still make a delta and 251 the whole view.
constexpr std::size_t kSmallDelta = 64;

// The name comes with its closing space, so "tavrel_accounts " does not also match longer names; a
// prefix ending in a brace lets through every labelled series of that metric.
bool shownTotal(std::string_view name) {
    static constexpr std::array<std::string_view, 8> kShown = {
        "tavrel_accounts ",        "tavrel_accounts_online ",
        "tavrel_logins_total ",    "tavrel_drops_total ",
        "tavrel_exchanges_total{", "tavrel_failures_total{",
        "tavrel_engine_threads ",  "tavrel_pass_duration_seconds_bucket{"};
    return std::any_of(kShown.begin(), kShown.end(), [&](std::string_view p) { return name.starts_with(p); });
}

}  // namespace

std::string liveTotalsJson(const StatusSnapshot& s) {
    const std::string metrics = metricsText(s);
    std::string out = "{";
    for (std::size_t start = 0; start < metrics.size();) {
        std::size_t end = metrics.find('\n', start);
        if (end == std::string::npos) end = metrics.size();
        const std::string_view line = std::string_view(metrics).substr(start, end - start);
        start = end + 1;
        // Split at the last space, as label values may hold spaces themselves.
        const std::size_t space = line.rfind(' ');
        if (line.starts_with('#') || space == std::string_view::npos || !shownTotal(line.substr(0, space + 1)))
            continue;
        const std::string value(line.substr(space + 1));
        char* rest = nullptr;
        const double number = std::strtod(value.c_str(), &rest);
        // NaN, the one value unequal to itself, has no form in JSON. The number is only checked:
        // the output gets the original text, so nothing is rounded.
        if (rest == value.c_str() || *rest != '\0' || number != number) continue;
        if (out.size() > 1) out += ',';
        appendJsonString(out, line.substr(0, space));
        out += ':' + value;
    }
    return out + "}";
}

// The function and the change feed are kept by reference and must outlive the round.
LiveRound::LiveRound(const std::function<StatusSnapshot()>& snapshot, const ChangedRows& changes,
                     std::chrono::steady_clock::time_point now)
    : snapshot_(snapshot), changes_(changes), now_(now), version_(changes.version()) {}

const StatusSnapshot& LiveRound::taken() {
    if (!taken_) {
        taken_ = snapshot_();
        totals_ = liveTotalsJson(*taken_);
        // takenAt keeps its default here, so the passing of time alone does not make quiet_
        // differ.
        StatusSnapshot bare;
        bare.running = taken_->running;
        bare.busy = taken_->busy;
        bare.connections = taken_->connections;
        quiet_ = accountsJson(bare) + totals_;
    }
    return *taken_;
}

std::shared_ptr<const std::string> LiveRound::whole() {
    if (!whole_)
        whole_ = std::make_shared<const std::string>("{\"snapshot\":" + accountsJson(taken()) +
                                                     ",\"totals\":" + totals_ + "}");
    return whole_;
}

std::vector<std::size_t> LiveRound::placesFor(const LiveCursor& cursor) {
    const StatusSnapshot& s = taken();
    const std::size_t count = s.accounts.size() + s.removedRows.size();
    std::vector<int> rows = changes_.since(cursor.version);
    // Rows added since (an import) go with the next delta, whether or not their writes were marked yet.
    for (std::size_t r = cursor.rows; r < count; ++r) rows.push_back(static_cast<int>(r));
    // The walk below only moves forward, so it needs ascending rows; a new row that was also
    // marked is in the list twice until here.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // A row's place is the row less the removed rows before it; removed rows themselves have none.
    std::vector<std::size_t> places;
    places.reserve(rows.size());
    auto gone = s.removedRows.begin();
    for (const int r : rows) {
        const auto row = static_cast<std::size_t>(r);
        // Marked after the snapshot was taken: the cursor's row count will not cover it, so the
        // next delta picks it up.
        if (row >= count) break;
        while (gone != s.removedRows.end() && *gone < row) ++gone;
        if (gone != s.removedRows.end() && *gone == row) continue;
        // With rows 2 and 5 removed, row 3 has place 2 and row 7 has place 5.
        places.push_back(row - static_cast<std::size_t>(gone - s.removedRows.begin()));
    }
    return places;
}

std::shared_ptr<const std::string> LiveRound::next(LiveCursor& cursor) {
    if (!cursor.fresh && cursor.version >= version_ && now_ - cursor.sent < kLiveQuietPeriod) return nullptr;
    const StatusSnapshot& s = taken();
    std::shared_ptr<const std::string> message;
    if (cursor.fresh || cursor.busy != s.busy || cursor.removed != s.removedRows.size()) {
        message = whole();
    } else {
        const std::vector<std::size_t> rows = placesFor(cursor);
        if (rows.size() > kSmallDelta && rows.size() * kWholeShare > s.accounts.size()) {
            message = whole();
        } else if (rows.empty() && cursor.quiet == quiet_) {
            cursor.version = version_;
            cursor.sent = now_;
            return nullptr;
        } else {
            // Removed count and busy state equal the snapshot's here, so version and row count
            // alone settle which rows a delta holds.
            auto& delta = deltas_[{cursor.version, cursor.rows}];
            if (!delta) {
                StatusSnapshot part;
                part.running = s.running;
                part.busy = s.busy;
                part.takenAt = s.takenAt;
                part.connections = s.connections;
                part.accounts.reserve(rows.size());
                for (const std::size_t place : rows) part.accounts.push_back(s.accounts[place]);
                delta = std::make_shared<const std::string>("{\"delta\":" + accountsJson(part) +
                                                            ",\"totals\":" + totals_ + "}");
            }
            message = delta;
        }
    }
    cursor.fresh = false;
    cursor.version = version_;
    cursor.rows = s.accounts.size() + s.removedRows.size();
    cursor.removed = s.removedRows.size();
    cursor.busy = s.busy;
    cursor.quiet = quiet_;
    cursor.sent = now_;
    return message;
}

}  // namespace tavrel
