#pragma once
// The engine clock's scale as the user gives it (--time-scale, TAVREL_TIME_SCALE): one parser for
// the window and the runner.
#include <optional>
#include <string_view>

namespace tavrel {

// Scales outside this range are refused: far below, the timers turn into a busy loop; far above,
// a logout of a few accounts takes days.
inline constexpr double kMinTimeScale = 0.0001;
inline constexpr double kMaxTimeScale = 100;

// A decimal number within [kMinTimeScale, kMaxTimeScale] and nothing else; nothing otherwise.
std::optional<double> parseTimeScale(std::string_view text);

// "a number from 0.0001 to 100": the accepted range for error messages.
const char* timeScaleRangeText();

}  // namespace tavrel
