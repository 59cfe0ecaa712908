#include "engine/engine.h"

#include "engine/control_ids.h"
#include "engine/engine_context.h"
#include "engine/engine_start.h"
#include "engine/logout.h"
#include "engine/timers.h"

namespace tavrel {

struct Engine::Impl {
    std::shared_ptr<EngineContext> context;
};

Engine::Engine(CTavrelData& root, EngineHost& host)
    : impl_(std::make_unique<Impl>(Impl{std::make_shared<EngineContext>(root, host)})) {
    std::weak_ptr<EngineContext> weak = impl_->context;
    host.setTimerHandler([weak](int timerId) {
        if (const auto context = weak.lock()) dispatchTimer(*context, timerId);
    });
}

Engine::~Engine() {
    EngineContext& context = *impl_->context;
    context.host.setTimerHandler(nullptr);
    if (context.threadCount() > 0) {
        // Destroyed while threads still run (the program normally logs out first): make them
        // stale, stop their requests and wait for them, since they use the host.
        EngineState& engine = context.root.engine;
        engine.requestsEnabled.store(0);
        engine.engineRunning.store(0);
        context.endRun();
        for (const int id : {ids::kCoinTimer, ids::kSalaryTimer, ids::kPassTimer}) context.host.killTimer(id);
        context.waitIdle(std::chrono::minutes(2));
    }
}

void Engine::startEngine() {
    if (busy()) return;
    tavrel::startEngine(*impl_->context);
}

void Engine::logoutAll() { tavrel::logoutAll(*impl_->context); }

void Engine::onTimer(int timerId) { dispatchTimer(*impl_->context, timerId); }

bool Engine::busy() const {
    const EngineContext& context = *impl_->context;
    return context.starting.load() || context.root.engine.engineRunning.load() != 0 || context.threadCount() > 0;
}

bool Engine::running() const { return impl_->context->root.engine.engineRunning.load() != 0; }

bool Engine::waitIdle(std::chrono::milliseconds timeout) { return impl_->context->waitIdle(timeout); }

void Engine::setSessionTimeouts(const SessionTimeouts& timeouts) { impl_->context->timeouts = timeouts; }

void Engine::setWorkerLaunchers(WorkerLaunchers launchers) { impl_->context->launchers = std::move(launchers); }

}  // namespace tavrel
