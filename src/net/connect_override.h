#pragma once
// "ADDRESS:PORT": where direct connections go instead of the game host, port 80, while requests
// still name the game host (tests and the demo point the engine at the simulator this way).
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

struct ConnectOverride {
    std::string address;  // as written (an IPv6 address in brackets)
    std::string port;
    std::string authority() const { return address + ":" + port; }
};

// Nothing for text that is not ADDRESS:PORT with a decimal port.
std::optional<ConnectOverride> parseConnectOverride(std::string_view text);

}  // namespace tavrel
