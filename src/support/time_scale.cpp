/*
 * Turns the user's time-scale text into a number, or into nothing when it is not wholly a number
 * within range.
 */
#include "support/time_scale.h"

#include <cstdlib>
#include <string>

namespace tavrel {

std::optional<double> parseTimeScale(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // strtod reads up to a terminating null, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // strtod stops at the first character it cannot use: for "2x" end points at the x, so the text
    // is refused.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // Also refuses NaN, which compares false both ways.
    if (!(value >= kMinTimeScale && value <= kMaxTimeScale)) return std::nullopt;
    return value;
}

const char* timeScaleRangeText() { return "a number from 0.0001 to 100"; }

}  // namespace tavrel
