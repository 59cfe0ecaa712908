#include "engine/engine_context.h"

namespace tavrel {

Task<void> EngineContext::counted(std::string name, Task<void> body) {
    struct Done {
        EngineContext& context;
        ~Done() { context.passEnded(); }
    } done{*this};
    // What the pass held (pass slot, tokens, run scope) went back as the exception unwound; the
    // engine goes on, and the death is told once, before the pass counts as ended.
    try {
        co_await std::move(body);
    } catch (const std::exception& e) {
        reportDeath(name, e.what());
    } catch (...) {
        reportDeath(name, "unknown exception");
    }
}

}  // namespace tavrel
