#pragma once
// What the engine shows goes into its row store (cell texts, row colours, control enabling,
// messages), never straight to a view: the Qt window, the headless runner and a recording fake in
// tests are hosts that read the store and its change feed. Nothing the engine does waits for them.
#include <cstdint>

#include "engine/row_store.h"

namespace tavrel {

// Row colours, 0xRRGGBB.
inline constexpr std::uint32_t kOnlineColor = 0xB4EEB4;  // RGB(180,238,180)
inline constexpr std::uint32_t kDroppedColor = 0xFFE1FF;  // RGB(255,225,255)
inline constexpr std::uint32_t kOfflineColor = 0xFFFFFF;  // white

class EngineHost {
public:
    virtual ~EngineHost() = default;

    // The engine's row store as the engine is made, null as it goes. The host sets the store's
    // listener here (and clears it on null); the listener must return at once.
    virtual void attachRows(RowStore* rows) = 0;
    // Rows of the account list.
    virtual int rowCount() const = 0;
};

}  // namespace tavrel
