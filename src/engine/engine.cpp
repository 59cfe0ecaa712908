#include "engine/engine.h"

// Placeholder until the engine lands: does nothing.
namespace tavrel {

struct Engine::Impl {
    CTavrelData& root;
    EngineHost& host;
};

Engine::Engine(CTavrelData& root, EngineHost& host) : impl_(std::make_unique<Impl>(Impl{root, host})) {}
Engine::~Engine() = default;
void Engine::startEngine() {}
void Engine::logoutAll() {}
void Engine::onTimer(int) {}
bool Engine::busy() const { return false; }
bool Engine::running() const { return impl_->root.engine.engineRunning.load() != 0; }
bool Engine::waitIdle(std::chrono::milliseconds) { return true; }

}  // namespace tavrel
