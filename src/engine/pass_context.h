#pragma once
// What a pass of the engine (a login pass, a worker's pass) works against: its run, pauses on the
// engine clock that end when the run ends, the run's connection, and the per-account tokens.
// A pass is straight-line code, a coroutine on the engine's loop that waits only here
// (`co_await pass.pause(d)`, `co_await step.get(path)`, `co_await pass.take(token)`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/control_ids.h"
#include "engine/engine_context.h"
#include "engine/pass_log.h"
#include "loop/async_token.h"
#include "net/http_exchange.h"
#include "settings/password_mask.h"

namespace tavrel {

class AccountStep;

// What the workers put into an offline account's lastResult as they skip it.
inline constexpr std::u16string_view kOfflineText = u"账号处于离线状态，稍后将尝试重新登陆";
// The 操作日志 cell of an account whose connection is down, as the walks skip it.
inline constexpr std::u16string_view kLineDownText = u"线路中断:已跳过，等待线路恢复";

class PassContext {
public:
    // Whether exchanges wait out their connection's back-off while it does not answer: workers
    // do, the login pass (and the discovery inside it) keeps its period.
    enum class Backoff { pause, none };

    // `name` tells the pass's pauses apart (the clock's observer sees it).
    PassContext(EngineContext& engine, RunToken token, std::string name, Backoff backoff = Backoff::pause)
        : engine_(engine), token_(std::move(token)), name_(std::move(name)), backoff_(backoff) {}
    // Holders of the pass's tokens count themselves in it.
    PassContext(const PassContext&) = delete;
    PassContext& operator=(const PassContext&) = delete;

    EngineContext& engine() const { return engine_; }
    const RunToken& token() const { return token_; }
    // The run's plan: the settings as they were at its start, numbers and choices parsed.
    const RunPlan& settings() const { return token_.state->plan(); }
    RunState& run() const { return *token_.state; }
    RowStore& rows() const { return engine_.rows; }
    LogSink& log() const { return engine_.log; }

    // The run that started this pass is still the engine's.
    bool current() const { return token_.current(); }

    const std::string& name() const { return name_; }

    // Pauses for engineTime on the engine clock; false, at once, when the run has ended (also
    // when it ends during the pause).
    Task<bool> pause(std::chrono::milliseconds engineTime) const;

    // Waits for the token and takes it; an empty holder once the run has ended.
    Task<AsyncTokenHolder> take(AsyncToken& token) const;
    // The pass holds a token it took (and has not given back).
    bool holdsToken() const { return tokensHeld_ != 0; }

    // Waits out the back-off of connection `index`, unless this pass keeps its period or holds a
    // token; false when the run ended during the wait.
    Task<bool> backOff(int index) const;

    // One exchange over the run's connection (the gate closes at the logout); false when it
    // failed or the run ended meanwhile.
    Task<bool> exchange(const ExchangeRequest& request, std::u16string* answer,
                        std::u16string* capturedCookie = nullptr) const;
    // An exchange that the run's end does not cut short (a login post: the game may take it
    // whatever we do, and the logout must then learn its cookie). Only the engine's end stops it.
    Task<bool> exchangeToTheEnd(const ExchangeRequest& request, std::u16string* capturedCookie) const;

    // Asks down connection `index` whether it answers again (a GET of the site root, its answer
    // not read): the one exchange a down connection carries. True when it answered.
    Task<bool> probe(int index) const;

    // An exchange of this pass over connection `index` timed out: its walks serve that address's
    // remaining accounts after the others'.
    bool timedOutOn(int index) const;

    // Held while results are written; false when the run has ended (write nothing then).
    RunScope scope() const { return engine_.scope(token_); }

    AccountStep account(std::size_t index, PassLog* log = nullptr) const;

private:
    // Counts an exchange over connection `index` into the run's counters and the connection's
    // health (unless the run's end cut it short), and starts the probe of a connection it took
    // down.
    void noteExchange(int index, bool ok, const ExchangeFault& fault) const;

    EngineContext& engine_;
    RunToken token_;
    std::string name_;
    Backoff backoff_;
    mutable std::size_t tokensHeld_ = 0;  // loop only, like the tokens
    mutable std::vector<int> timedOut_;  // connections, loop only
};

// One account's part of a pass: who it is, how it travels, and its results, written only while
// the run is current.
class AccountStep {
public:
    // On the loop. The step holds the account's runtime, and every version of its settings it
    // read, until it ends: what it holds across a wait stays valid whatever live changes come.
    AccountStep(const PassContext& pass, std::size_t index, PassLog* log)
        : pass_(pass),
          index_(index),
          log_(log),
          runtime_(pass.run().pin(index)),
          holdSeen_(runtime_->holdChanges.load()) {}

    std::size_t index() const { return index_; }
    const PassContext& pass() const { return pass_; }
    int row() const { return static_cast<int>(index_); }
    // The account's settings now (a live change may replace them between two uses).
    const CAcc& account() const { return version().settings; }
    const Text& name() const { return account().name; }
    AccountRuntime& runtime() const { return *runtime_; }
    const std::shared_ptr<AccountRuntime>& pinned() const { return runtime_; }
    // The row and the account's state are the step's to write: the account is not held, and its
    // hold did not change since the step began (a pause or a removal meanwhile left them to the
    // hold, a resume to the steps that come after it).
    bool ownsRow() const { return !held() && runtime_->holdChanges.load() == holdSeen_; }
    int group() const { return pass_.run().groupOf(index_); }
    std::u16string cookie() const { return runtime().cookie.get(); }
    // Online and not held: what the jobs serve.
    bool online() const { return runtime().online.load() != 0 && !held(); }
    // Kept out of the run by the runner (paused or removed): no login, no job.
    bool held() const { return runtime().hold.load() != 0; }
    bool current() const { return pass_.current(); }
    // The connection the account travels over (its group's, or a spare after a failover login).
    int connection() const { return pass_.run().connectionOfAccount(index_); }
    // Its connection is down: the walk skips the account, and its row says so (once, not at
    // every skip). False when the connection is up.
    bool skipOnDownLine() const;

    // A request on the account's group with its cookie; the answer when it came back.
    Task<std::optional<std::u16string>> get(std::u16string_view path, const std::u16string* referer = nullptr) const {
        return fetch(HttpVerb::Get, path, {}, referer);
    }
    Task<std::optional<std::u16string>> post(std::u16string_view path, std::u16string_view body,
                                             const std::u16string* referer = nullptr) const {
        return fetch(HttpVerb::Post, path, body, referer);
    }
    // A request whose answer is not read.
    Task<bool> send(HttpVerb verb, std::u16string_view path, std::u16string_view body = {}) const;

    // Takes one of the account's tokens (`speakFree`, `farmActionFree`): the back-off of the
    // account's connection is waited out first, as the exchanges under the token will not.
    Task<AsyncTokenHolder> take(AsyncToken& token) const;

    // Writes the outcome of a step while the run scope is held. Falsy (write nothing) when the
    // run has ended. Keep it only around the writes, never across a pause or an exchange. Cells,
    // colour and result are left alone while the step does not own the row (ownsRow); the pass
    // log still gets its lines.
    class Report {
    public:
        explicit operator bool() const { return static_cast<bool>(scope_); }
        // 操作时间: now, or the given time text.
        const Report& time() const { return cell(ids::kColumnTime, timeOfDayText()); }
        const Report& time(const std::u16string& text) const { return cell(ids::kColumnTime, text); }
        const Report& state(const std::u16string& text) const { return cell(ids::kColumnState, text); }
        const Report& log(const std::u16string& text) const { return cell(ids::kColumnLog, text); }
        const Report& color(std::uint32_t rgb) const {
            if (owned_) step_.pass_.rows().setRowColor(step_.row(), rgb);
            return *this;
        }
        const Report& lastResult(const std::u16string& text) const {
            if (owned_) step_.runtime().lastResult.set(text);
            return *this;
        }
        // A line of the pass log: 〖name〗 + label + detail.
        const Report& line(std::u16string_view label, std::u16string_view detail = {}) const {
            if (step_.log_) step_.log_->add(step_.name(), masked(label), masked(detail));
            return *this;
        }
        // A line appended at once to the category's log: "%H:%M:%S:〖name〗" + label + detail.
        const Report& append(std::u16string_view category, std::u16string_view label,
                             std::u16string_view detail) const {
            step_.pass_.log().append(category, logLine(step_.name(), masked(label), masked(detail)));
            return *this;
        }

    private:
        friend class AccountStep;
        explicit Report(const AccountStep& step) : step_(step), scope_(step.pass_.scope()), owned_(step.ownsRow()) {}
        const Report& cell(int column, const std::u16string& text) const {
            if (owned_) step_.pass_.rows().setCellText(step_.row(), column, masked(text));
            return *this;
        }
        // Page text may echo the posted password: it never reaches a log line or a cell.
        std::u16string masked(std::u16string_view text) const {
            return maskPassword(std::u16string(text), step_.account().password);
        }
        const AccountStep& step_;
        RunScope scope_;
        bool owned_;
    };
    Report report() const { return Report(*this); }

private:
    Task<std::optional<std::u16string>> fetch(HttpVerb verb, std::u16string_view path, std::u16string_view body,
                                              const std::u16string* referer) const;
    const AccountVersion& version() const {
        if (version_ != runtime_->version) {
            if (version_) older_.push_back(std::move(version_));
            version_ = runtime_->version;
        }
        return *version_;
    }

    const PassContext& pass_;
    std::size_t index_;
    PassLog* log_;
    std::shared_ptr<AccountRuntime> runtime_;
    std::uint32_t holdSeen_;
    // The versions of the settings the step read: the latest, and those a live change replaced
    // meanwhile.
    mutable std::shared_ptr<const AccountVersion> version_;
    mutable std::vector<std::shared_ptr<const AccountVersion>> older_;
};

inline AccountStep PassContext::account(std::size_t index, PassLog* log) const {
    return AccountStep(*this, index, log);
}

}  // namespace tavrel
