/*
 * Puts the engine behind one object that owns the shared context and passes calls on to the start,
 * logout, timer and live-change functions. Queries take a snapshot of the current run's state and
 * fall back to an empty or zero value when there is none or the index is out of range. Changes to
 * accounts are sent to the event loop while the caller blocks for the result. The destructor stops
 * the timers, then ends the run, then waits for passes and threads, because these use the host.
 */
#include "engine/engine.h"

#include <future>
#include <thread>

#include "engine/control_ids.h"
#include "engine/engine_context.h"
#include "engine/engine_start.h"
#include "engine/live_change.h"
#include "engine/logout.h"
#include "engine/timers.h"

namespace tavrel {

struct Engine::Impl {
    std::shared_ptr<EngineContext> context;
};

Engine::Engine(const CTavrelData& root, EngineHost& host, LogSink& log, EngineOptions options)
    : impl_(std::make_unique<Impl>(Impl{std::make_shared<EngineContext>(root, host, log, std::move(options))})) {
    EngineContext& context = *impl_->context;
    // The timers are a member of the context, so callbacks holding a shared_ptr would keep it
    // alive for ever. The weak pointer is locked for each call, and a tick that comes too late
    // does nothing.
    std::weak_ptr<EngineContext> weak = impl_->context;
    context.timers.setup(
        [weak](int timerId) {
            if (const auto held = weak.lock()) dispatchTimer(*held, timerId);
        },
        [weak](std::function<void()> body) {
            if (const auto held = weak.lock())
                held->startEngineThread("timers", ThreadPriority::Normal, std::move(body));
        },
        context.options.manualTimers, context.options.timerObserver);
    host.attachRows(&context.rows);
}

Engine::~Engine() {
    EngineContext& context = *impl_->context;
    context.host.attachRows(nullptr);
    context.timers.killAll();
    // What outlives a run (a logout under way, login posts) ends here too.
    context.shutdown().cancel();
    if (context.active()) {
        // Destroyed while passes or threads still run (the program normally logs out first):
        // make them stale, stop their requests and wait for them, since they use the host.
        context.endRun();
        context.dropRun();
        // Until endRun made the run stale, one of its passes could still arm a timer after the
        // first killAll, so the timers are cleared once more.
        context.timers.killAll();
        context.waitIdle(std::chrono::minutes(2));
    }
    // A thread counted out may still be on its last steps: none uses the engine past its end.
    context.releaseThreads();
}

void Engine::startEngine() {
    if (busy()) return;
    tavrel::startEngine(*impl_->context);
}

void Engine::logoutAll() { tavrel::logoutAll(*impl_->context); }

void Engine::onTimer(int timerId) { dispatchTimer(*impl_->context, timerId); }

bool Engine::busy() const {
    const EngineContext& context = *impl_->context;
    // Each part covers a gap of the others: a start under way, a run that is idle between its
    // passes, and passes or threads such as a logout's that go on after engineRunning was cleared.
    return context.starting.load() || running() || context.active();
}

bool Engine::starting() const { return impl_->context->starting.load(); }

bool Engine::waitStartEnded(std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (starting()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool Engine::startRan() const { return impl_->context->startRan.load(); }

bool Engine::timerArmed(int timerId) const { return impl_->context->timers.armed(timerId); }

std::int64_t Engine::timerPeriod(int timerId) const { return impl_->context->timers.realPeriod(timerId); }

RowStore& Engine::rows() { return impl_->context->rows; }

bool Engine::running() const {
    const auto run = impl_->context->state();
    // The state alone does not prove a run: endRun clears engineRunning but leaves the state
    // readable until dropRun.
    return run && run->engineRunning.load() != 0;
}

bool Engine::waitIdle(std::chrono::milliseconds timeout) { return impl_->context->waitIdle(timeout); }

bool Engine::flushLog(std::chrono::milliseconds timeout) { return impl_->context->log.flush(timeout); }

bool Engine::accountOnline(std::size_t i) const {
    // The local shared_ptr keeps the state alive through the read, even if a logout drops the run
    // meanwhile.
    const auto run = impl_->context->state();
    return run && i < run->accountCount() && run->pin(i)->online.load() != 0;
}

std::u16string Engine::accountCookie(std::size_t i) const {
    const auto run = impl_->context->state();
    return run && i < run->accountCount() ? run->pin(i)->cookie.get() : std::u16string();
}

std::u16string Engine::accountLastResult(std::size_t i) const {
    const auto run = impl_->context->state();
    return run && i < run->accountCount() ? run->pin(i)->lastResult.get() : std::u16string();
}

PresenceNumbers Engine::accountPresence(std::size_t i) const {
    const auto run = impl_->context->state();
    if (!run || i >= run->accountCount()) return {};
    const std::shared_ptr<const AccountRuntime> account = run->pin(i);
    PresenceNumbers n = account->presence.numbers();
    // The chat wait is kept by the pacer and not by the presence record, so it is added to the
    // copy here.
    n.chatWaitMs = account->chatPacer.current().count();
    return n;
}

int Engine::threadCount() const { return impl_->context->threadCount(); }

int Engine::passCount() const { return impl_->context->passCount(); }

LogoutProgress Engine::logoutProgress() const {
    const EngineContext& context = *impl_->context;
    return {context.logoutPassed.load(), context.logoutTotal.load()};
}

std::u16string Engine::gameHost() const {
    const auto run = impl_->context->state();
    return run ? run->gameHost : std::u16string();
}

EngineClock& Engine::clock() { return impl_->context->clock; }

const EngineClock& Engine::clock() const { return impl_->context->clock; }

std::shared_ptr<RunState> Engine::runState() const { return impl_->context->state(); }

void Engine::runOnLoop(const std::function<void()>& fn) {
    std::promise<void> done;
    // Capturing by reference works because this frame, with the promise and the caller's fn, stays
    // until the loop has signalled.
    impl_->context->loop.post([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

LiveResult Engine::addAccount(const CAcc& account) {
    LiveResult result;
    runOnLoop([&] { result = addLiveAccount(*impl_->context, account); });
    return result;
}

LiveResult Engine::changeAccount(std::size_t i, const CAcc& account) {
    LiveResult result;
    runOnLoop([&] { result = changeLiveAccount(*impl_->context, i, account); });
    return result;
}

LiveResult Engine::holdAccount(std::size_t i, AccountHold hold) {
    LiveResult result;
    runOnLoop([&] { result = holdLiveAccount(*impl_->context, i, hold); });
    return result;
}

AccountHold Engine::accountHold(std::size_t i) const {
    const auto run = runState();
    // The hold is stored as an atomic int, hence the cast back to the enum.
    return run && i < run->accountCount() ? static_cast<AccountHold>(run->pin(i)->hold.load()) : AccountHold::none;
}

RunChoices Engine::choices() const {
    // A running engine answers from its plan, fixed when the run began, so later edits to the
    // choices file do not show here until the next run.
    if (const auto run = runState()) return run->plan().choices;
    const EngineContext& context = *impl_->context;
    RunChoices fromFile;
    // A file that cannot be read stops the next start, which says why; until then it counts as off.
    if (std::string error;
        context.options.choicesFolder && !readRunChoices(*context.options.choicesFolder, fromFile, error))
        fromFile = RunChoices{};
    // The option switches are merged in even when the file was unreadable: with failover on in the
    // options and the file counted as off, the result still has failover on.
    return context.choicesWith(fromFile);
}

std::size_t Engine::accountCount() const {
    const auto run = runState();
    return run ? run->accountCount() : 0;
}

}  // namespace tavrel
