/*
 * Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8080" gives "[::1]" and
 * "8080".
 */
#include "net/connect_override.h"

namespace tavrel {

std::optional<ConnectOverride> parseConnectOverride(std::string_view text) {
    const auto colon = text.rfind(':');
    // Both sides must be non-empty: ":80" and "host:" give nothing.
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    const std::string_view port = text.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return ConnectOverride{std::string(text.substr(0, colon)), std::string(port)};
}

}  // namespace tavrel
