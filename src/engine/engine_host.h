#pragma once
// Everything the engine does to the main window goes through this interface: the Qt window, the
// headless runner and a recording fake in tests implement it. Calls come from any thread.
#include <cstdint>
#include <functional>
#include <string>

namespace tavrel {

// Row colours, 0xRRGGBB.
inline constexpr std::uint32_t kOnlineColor = 0xB4EEB4;  // RGB(180,238,180)
inline constexpr std::uint32_t kDroppedColor = 0xFFE1FF;  // RGB(255,225,255)
inline constexpr std::uint32_t kOfflineColor = 0xFFFFFF;  // white

class EngineHost {
public:
    virtual ~EngineHost() = default;

    // Sets the text of a cell; returns when the view has it.
    virtual void setCellText(int row, int column, const std::u16string& text) = 0;
    // Colours a row (0xRRGGBB).
    virtual void setRowColor(int row, std::uint32_t rgb) = 0;
    // Enables or disables a control by id (1005, 1006, 1014-1017).
    virtual void enableControl(int id, bool enabled) = 0;
    // Message box with caption "提示" and one OK button; returns when it is dismissed.
    virtual void showMessage(const std::u16string& text) = 0;
    // Arms timer id with a period in real milliseconds (the engine has already applied its clock
    // scale); re-arming replaces the period. Each tick calls the timer handler on a new thread.
    virtual void armTimer(int id, std::int64_t realMilliseconds) = 0;
    virtual void killTimer(int id) = 0;
    // The handler every tick calls, on a thread started for the tick.
    virtual void setTimerHandler(std::function<void(int timerId)> handler) = 0;
    // Rows of the account list.
    virtual int rowCount() const = 0;
};

}  // namespace tavrel
