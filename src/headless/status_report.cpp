/*
 * Collects the engine's and accounts' state into one StatusSnapshot and renders it as metrics, a
 * table of connections or JSON. takeSnapshot is the only function here that touches the engine or
 * the account list; the renderers work from the snapshot alone. It also masks passwords, so that
 * each renderer gets texts already masked. The operation cells, the row colours and the
 * live-change counts are not filled in here, but the renderers read them from the snapshot. Free
 * text reaches the JSON through appendJsonString, which does the quoting and escaping.
 */
#include "headless/status_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/engine.h"
#include "net/game_connection.h"
#include "settings/password_mask.h"
#include "settings/records.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {
namespace {

// Nine significant digits without trailing zeros: 0.25 stays "0.25", and 1234567890 becomes
// "1.23456789e+09", which the metrics format accepts.
std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Starts a metric family. Call it once per name, directly before the samples of that name; help
// goes out unescaped and must hold no line break or backslash.
void metric(std::string& out, const char* name, const char* type, const char* help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The enum's value is the index, so kFailureKindNames must keep the order of FailureKind; the
// index is not range-checked.
std::string failureKindName(FailureKind kind) { return std::string(kFailureKindNames[static_cast<std::size_t>(kind)]); }

std::string utf8(std::u16string_view text) { return toUtf8(text); }

// The start of a failure's answer as the list carries it: enough to see what the game said,
// short enough that 10,000 failing accounts still make a list of a few megabytes.
std::u16string_view answerStart(const std::u16string& answer) {
    // The limit counts UTF-16 units, not characters or bytes. The view returned points into
    // answer, which must outlive it.
    if (answer.size() <= kListedAnswerLimit) return answer;
    std::size_t cut = kListedAnswerLimit;
    if (answer[cut - 1] >= 0xD800 && answer[cut - 1] <= 0xDBFF) --cut;  // never half a pair
    return std::u16string_view(answer).substr(0, cut);
}

}  // namespace

// Row i means the same account in root and in the engine; globalIndex only changes the number that
// is reported. removedRows holds rows of root, not global numbers.
StatusSnapshot takeSnapshot(const Engine& engine, const CTavrelData& root, const std::vector<std::size_t>& globalIndex,
                            std::vector<std::size_t> removedRows) {
    StatusSnapshot s;
    s.removedRows = std::move(removedRows);
    s.running = engine.running();
    s.busy = engine.busy();
    s.takenAt =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    s.engineThreads = engine.threadCount();
    s.enginePasses = engine.passCount();
    s.pauseLateness = engine.clock().lateness();
    const RunChoices choices = engine.choices();
    s.walksPerAddress = choices.walksPerAddress;
    s.failover = choices.failover;
    // The min keeps the unsigned subtraction from wrapping: 3 accounts and 5 removed rows reserve
    // 0, not a huge number.
    s.accounts.reserve(root.accounts.size() - std::min(root.accounts.size(), s.removedRows.size()));
    std::size_t gone = 0;
    for (std::size_t i = 0; i < root.accounts.size(); ++i) {
        // One walk over both lists: with removed rows 1 and 3 of five, rows 0, 2 and 4 stay. This
        // needs strictly ascending rows. After {3, 1}, row 3 is skipped but gone then waits for
        // row 1, which has already passed, and no later row would be left out.
        if (gone < s.removedRows.size() && s.removedRows[gone] == i) {
            ++gone;
            continue;
        }
        // A row beyond globalIndex reports its own number: with {4, 9}, row 1 is reported as 9 and
        // row 2 as 2. An empty globalIndex therefore numbers the accounts as root does.
        s.accounts.push_back({.index = i < globalIndex.size() ? globalIndex[i] : i,
                              .name = utf8(root.accounts[i].name),
                              .online = engine.accountOnline(i),
                              .presence = engine.accountPresence(i)});
        // A game page could echo what was posted: the password never leaves this way.
        if (const std::u16string& password = root.accounts[i].password; !password.empty()) {
            // The reference is to the entry just pushed and must not be kept past the next
            // push_back. The texts are masked in the snapshot's copy before anything renders or
            // shortens them.
            PresenceNumbers& p = s.accounts.back().presence;
            for (std::u16string* text : {&p.lastFailure, &p.lastFailurePage, &p.lastFailureAnswer})
                *text = maskPassword(std::move(*text), password);
        }
    }
    // Without a run the counters keep the snapshot's defaults and connections stays empty, which
    // connectionsText reports as no engine run.
    if (const auto run = engine.runState()) {
        s.exchanges = run->counters.exchanges();
        s.failedExchanges = run->counters.failedExchanges();
        for (std::size_t k = 0; k < kFailureKinds; ++k)
            s.failures[k] = run->counters.failures(static_cast<FailureKind>(k));
        s.passes = run->counters.passes();
        s.farmPassesSkipped = run->counters.farmPassesSkipped();
        s.lastSuccessAgeSeconds = std::chrono::duration<double>(run->counters.sinceLastSuccess()).count();
        const RunPlan& plan = run->plan();
        for (std::size_t k = 0; k < run->connectionCount(); ++k) {
            const ConnectionHealth& health = run->health(static_cast<int>(k));
            s.connections.push_back(
                {.index = static_cast<int>(k),
                 .name = connectionName(plan.proxySetting.proxies, plan.proxyPool, static_cast<int>(k)),
                 .down = health.down(),
                 .answered = health.answeredCount(),
                 .failed = health.failedCount(),
                 .probes = health.probes(),
                 .downs = health.downs(),
                 .lastError = health.lastError()});
        }
    }
    return s;
}

// Renders the Prometheus text format: each family is its HELP and TYPE lines followed at once by
// its samples. The totals for accounts are summed from the snapshot, so rows left out of it do not
// count.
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
    metric(out, "tavrel_engine_passes", "gauge", "Passes now running on the engine's loop.");
    out += "tavrel_engine_passes " + std::to_string(s.enginePasses) + "\n";
    metric(out, "tavrel_farm_passes_skipped_total", "counter",
           "Farm passes not started because the previous one of the account and kind still ran.");
    out += "tavrel_farm_passes_skipped_total " + std::to_string(s.farmPassesSkipped) + "\n";
    // Without a live channel these families are absent rather than zero.
    if (s.liveChannel) {
        metric(out, "tavrel_live_changes_total", "counter",
               "Live changes applied through the control channel, by command.");
        // The command goes between the quotes as it is, so the keys of liveChanges must hold no
        // quote, backslash or line break.
        for (const auto& [command, count] : s.liveChanges)
            out += "tavrel_live_changes_total{command=\"" + command + "\"} " + std::to_string(count) + "\n";
        metric(out, "tavrel_live_changes_refused_total", "counter",
               "Control requests that changed nothing (bad file, unknown name, engine not running).");
        out += "tavrel_live_changes_refused_total " + std::to_string(s.liveChangesRefused) + "\n";
    }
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
    // Kinds that never occurred are written too, with 0, so that every series exists from the
    // first reading.
    for (std::size_t k = 0; k < kFailureKinds; ++k)
        out += "tavrel_failures_total{kind=\"" + std::string(kFailureKindNames[k]) + "\"} " +
               std::to_string(s.failures[k]) + "\n";
    metric(out, "tavrel_pause_lateness_seconds", "histogram", "How late the engine's pauses woke after their time.");
    // Histogram buckets are cumulative, while pauseLateness counts each range by itself: counts of
    // 5, 2 and 1 over two bounds go out as 5, 7 and, for +Inf, 8.
    std::uint64_t late = 0;
    for (std::size_t b = 0; b < EngineClock::kLatenessBoundsMs.size(); ++b) {
        late += s.pauseLateness[b];
        char bound[32];
        // The bounds are held in milliseconds and the metric is in seconds: 250 becomes "0.25".
        std::snprintf(bound, sizeof bound, "%g", EngineClock::kLatenessBoundsMs[b] / 1000.0);
        out += std::string("tavrel_pause_lateness_seconds_bucket{le=\"") + bound + "\"} " + std::to_string(late) + "\n";
    }
    // The last count is for pauses later than the highest bound, so pauseLateness must have
    // exactly one entry more than kLatenessBoundsMs. The +Inf bucket and the count have to be
    // equal, hence the same sum for both.
    late += s.pauseLateness.back();
    out += "tavrel_pause_lateness_seconds_bucket{le=\"+Inf\"} " + std::to_string(late) + "\n";
    out += "tavrel_pause_lateness_seconds_count " + std::to_string(late) + "\n";
    metric(out, "tavrel_pass_duration_seconds", "histogram", "Duration of the login and presence passes.");
    // These counts are written without summing, unlike the lateness above, so passes.counts has to
    // be cumulative already.
    for (std::size_t b = 0; b < kPassBuckets.size(); ++b)
        out += "tavrel_pass_duration_seconds_bucket{le=\"" + number(kPassBuckets[b]) + "\"} " +
               std::to_string(s.passes.counts[b]) + "\n";
    out += "tavrel_pass_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(s.passes.count) + "\n";
    out += "tavrel_pass_duration_seconds_sum " + number(s.passes.sum) + "\n";
    out += "tavrel_pass_duration_seconds_count " + std::to_string(s.passes.count) + "\n";
    if (!s.connections.empty()) {
        // Writes one whole family over all connections before the next begins, because the format
        // wants the samples of a name together. value picks the number from a connection; its
        // result must suit std::to_string.
        const auto each = [&](const char* name, const char* type, const char* help, auto value) {
            metric(out, name, type, help);
            for (const auto& c : s.connections)
                out += std::string(name) + "{connection=\"" + std::to_string(c.index) + "\"} " +
                       std::to_string(value(c)) + "\n";
        };
        using C = StatusSnapshot::Connection;
        each("tavrel_connection_up", "gauge", "1 while the connection (0 direct, k proxy k) carries exchanges.",
             [](const C& c) { return c.down ? 0 : 1; });
        each("tavrel_connection_exchanges_answered_total", "counter",
             "Exchanges over the connection that got an answer.", [](const C& c) { return c.answered; });
        each("tavrel_connection_exchanges_failed_total", "counter", "Exchanges over the connection that got none.",
             [](const C& c) { return c.failed; });
        each("tavrel_connection_probes_total", "counter", "Probes of the connection while it was down.",
             [](const C& c) { return c.probes; });
        each("tavrel_connection_downs_total", "counter", "Times the connection went down.",
             [](const C& c) { return c.downs; });
    }
    // Accounts count as online until a pass finds them gone: this is what shows a game that stopped
    // answering.
    if (s.lastSuccessAgeSeconds >= 0) {
        metric(out, "tavrel_last_exchange_success_age_seconds", "gauge",
               "Seconds since an exchange with the game last got an answer.");
        out += "tavrel_last_exchange_success_age_seconds " + number(s.lastSuccessAgeSeconds) + "\n";
    }
    return out;
}

std::string connectionsText(const StatusSnapshot& s) {
    if (s.connections.empty()) return "no engine run: no connection state\n";
    // The column is at least as wide as its heading, 10 bytes, and grows to the longest name.
    // Widths are counted in bytes.
    std::size_t width = std::string_view("connection").size();
    for (const auto& c : s.connections) width = std::max(width, c.name.size());
    std::string out;
    char line[128];
    std::snprintf(line, sizeof line, "%-4s %-*s %-5s %10s %10s  %s\n", "#", static_cast<int>(width), "connection",
                  "state", "ok", "failed", "last error");
    out += line;
    for (const auto& c : s.connections) {
        std::snprintf(line, sizeof line, "%-4d ", c.index);
        out += line;
        // Appended directly rather than through line, so that a long name is not cut at the
        // buffer's 128 bytes. width is the maximum over all names, so the padding cannot wrap: a
        // 6-byte name in a 10-byte column gets 4 spaces.
        out += c.name + std::string(width - c.name.size(), ' ');
        std::snprintf(line, sizeof line, " %-5s %10llu %10llu  ", c.down ? "down" : "up",
                      static_cast<unsigned long long>(c.answered), static_cast<unsigned long long>(c.failed));
        out += line;
        // The error is also appended whole, and "-" keeps the last column from being blank.
        out += c.lastError.empty() ? "-" : c.lastError;
        out += '\n';
    }
    return out;
}

std::string accountsJson(const StatusSnapshot& s) {
    // Written by hand: at 10,000 accounts a document tree costs several times the text itself.
    std::string out;
    // An estimate to avoid repeated growth, not a limit: 10,000 accounts reserve 3,600,064 bytes,
    // and longer texts simply make the string grow.
    out.reserve(64 + s.accounts.size() * 360);
    out += "{\"running\":";
    out += s.running ? "true" : "false";
    out += ",\"time\":" + std::to_string(s.takenAt);
    out += ",\"walks_per_address\":";
    out += s.walksPerAddress ? "true" : "false";
    out += ",\"failover\":";
    out += s.failover ? "true" : "false";
    out += ",\"connections\":[";
    for (std::size_t k = 0; k < s.connections.size(); ++k) {
        const auto& c = s.connections[k];
        if (k > 0) out += ',';
        out += "{\"index\":" + std::to_string(c.index) + ",\"name\":";
        appendJsonString(out, c.name);
        out += std::string(",\"state\":") + (c.down ? "\"down\"" : "\"up\"") +
               ",\"answered\":" + std::to_string(c.answered) + ",\"failed\":" + std::to_string(c.failed) +
               ",\"probes\":" + std::to_string(c.probes) + ",\"downs\":" + std::to_string(c.downs) + ",\"last_error\":";
        appendJsonString(out, c.lastError);
        out += '}';
    }
    out += "],\"accounts\":[";
    bool first = true;
    for (const auto& a : s.accounts) {
        const PresenceNumbers& p = a.presence;
        if (!first) out += ',';
        first = false;
        out += "{\"index\":" + std::to_string(a.index) + ",\"name\":";
        appendJsonString(out, a.name);
        out += ",\"state\":";
        // An account marked online is shown so whatever the engine does; for the others, busy
        // decides between offline and stopped.
        out += a.online ? "\"online\"" : s.busy ? "\"offline\"" : "\"stopped\"";
        out += ",\"online_since\":" + std::to_string(p.onlineSince) +
               ",\"online_seconds\":" + std::to_string(p.onlineSeconds) + ",\"logins\":" + std::to_string(p.logins) +
               ",\"drops\":" + std::to_string(p.drops) + ",\"logins_today\":" + std::to_string(p.loginsToday) +
               ",\"drops_today\":" + std::to_string(p.dropsToday) +
               ",\"chat_wait_ms\":" + std::to_string(p.chatWaitMs) + ",\"last_failure\":";
        // A time of 0 stands for no failure yet, and the reader gets null instead of an object
        // with empty texts.
        if (p.lastFailureTime == 0) {
            out += "null";
        } else {
            out += "{\"text\":";
            appendJsonString(out, utf8(p.lastFailure));
            out += ",\"kind\":\"" + failureKindName(p.lastFailureKind) +
                   "\",\"time\":" + std::to_string(p.lastFailureTime) + ",\"page\":";
            appendJsonString(out, utf8(p.lastFailurePage));
            out += ",\"answer\":";
            // The shortening works on text that takeSnapshot has already masked. In the other
            // order the cut could leave the first part of a password, which a search for the whole
            // one would not find.
            appendJsonString(out, utf8(answerStart(p.lastFailureAnswer)));
            out += '}';
        }
        // The list as the window shows it: the last 操作时间 and 操作日志 and the row's colour.
        out += ",\"operation_time\":";
        appendJsonString(out, a.operationTime);
        out += ",\"operation_log\":";
        appendJsonString(out, a.operationLog);
        out += ",\"color\":";
        // Any negative value means that the row has no colour of its own.
        if (a.color < 0) {
            out += "null";
        } else {
            char colour[16];
            // The mask keeps the low 24 bits, so that at most six digits follow the #, and %06x
            // pads small values: 255 gives "#0000ff".
            std::snprintf(colour, sizeof colour, "\"#%06x\"", static_cast<unsigned>(a.color & 0xFFFFFF));
            out += colour;
        }
        out += '}';
    }
    out += "]}";
    return out;
}

// Appends text as a quoted JSON string. The input may be any bytes, NUL and broken UTF-8 included,
// since the walk goes by size and replaces what does not decode.
void appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [&](std::uint32_t c) {
        out += "\\u";
        out += kHex[(c >> 12) & 15];
        out += kHex[(c >> 8) & 15];
        out += kHex[(c >> 4) & 15];
        out += kHex[c & 15];
    };
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Markup characters as escapes: the text stays JSON whatever page it lands in.
            case '<':
            case '>':
            case '&': escape(c); break;
            default:
                // JSON forbids raw characters below 0x20 inside a string; DEL would be allowed but
                // is escaped along with them.
                if (c < 0x20 || c == 0x7F)
                    escape(c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence goes through; anything else becomes U+FFFD.
        const std::size_t length = c >= 0xC2 && c < 0xE0    ? 2
                                   : c >= 0xE0 && c < 0xF0  ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4
                                                            : 0;
        // Takes the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC
        // gives 2, then 0x82, then 0x20AC. For length 0 the value means nothing, and ok is false.
        std::uint32_t code = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // A sequence cut off by the end of the text fails here, before the loop could read past
        // it.
        bool ok = length != 0 && i + length <= size;
        for (std::size_t k = 1; ok && k < length; ++k) {
            ok = (bytes[i + k] & 0xC0) == 0x80;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // Rejects codes written longer than needed (E0 80 80), surrogates (ED A0 80 is 0xD800) and
        // values past the end of Unicode (F4 90 80 80 is 0x110000). Two-byte forms need no such
        // test, because lead bytes below C2 already have length 0.
        ok = ok && !(length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) &&
             !(length == 4 && (code < 0x10000 || code > 0x10FFFF));
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Skips only the one byte, so a valid character behind a broken lead is kept: E2
            // followed by a quote gives U+FFFD and then the escaped quote. Skipping the claimed
            // length would swallow it.
            ++i;
            continue;
        }
        // The set every output escapes: a C1 control or a bidi override reaches a terminal that
        // shows the JSON as it is.
        if (code > 0xFFFF && isControlCharacter(code)) {
            escape(0xD800 + ((code - 0x10000) >> 10));
            escape(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else if (isControlCharacter(code)) {
            escape(code);
        } else
            out.append(text.data() + i, length);
        i += length;
    }
    out += '"';
}

}  // namespace tavrel
