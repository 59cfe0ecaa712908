#include "headless/server_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tavrel {
namespace {

bool parseInt(std::string_view text, int& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && !text.empty();
}

// "127.0.0.1:8080" or "[::1]:8080".
bool parseHostPort(std::string_view text, std::string& host, int& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view h = text.substr(0, colon);
    if (h.front() == '[') {
        if (h.back() != ']' || h.size() < 3) return false;
        h = h.substr(1, h.size() - 2);
    }
    if (!parseInt(text.substr(colon + 1), port) || port < 0 || port > 65535) return false;
    host = std::string(h);
    return true;
}

}  // namespace

const char* const kServerUsage =
    "  --status ADDR:PORT        serve /metrics and /accounts.json there (loopback only; port 0: any free)\n"
    "  --status-allow-remote     allow an address other than loopback; needs --status-token-file\n"
    "  --status-token-file FILE  requests must carry \"Authorization: Bearer TOKEN\" (TOKEN: the file's first line)\n"
    "  --shard K/N               run only the accounts whose index i has i mod N = K; never writes the settings\n";

bool isLoopbackAddress(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return host == "localhost";
}

int parseServerArgument(int argc, const char* const* argv, int& i, ServerOptions& options, std::string& error) {
    const std::string_view arg = argv[i];
    if (arg == "--status-allow-remote") {
        options.allowRemote = true;
        return 1;
    }
    if (arg != "--status" && arg != "--status-token-file" && arg != "--shard") return 0;
    if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return -1;
    }
    const std::string_view value = argv[++i];
    if (arg == "--status") {
        if (!parseHostPort(value, options.statusHost, options.statusPort)) {
            error = "--status needs ADDRESS:PORT";
            return -1;
        }
    } else if (arg == "--status-token-file") {
        options.tokenFile = value;
    } else {
        const std::size_t slash = value.find('/');
        int k = 0, n = 0;
        if (slash == std::string_view::npos || !parseInt(value.substr(0, slash), k) ||
            !parseInt(value.substr(slash + 1), n) || n < 1 || k < 0 || k >= n) {
            error = "--shard needs K/N with 0 <= K < N";
            return -1;
        }
        options.shardIndex = k;
        options.shardCount = n;
    }
    return 1;
}

bool checkServerOptions(ServerOptions& options, std::string& error) {
    if (!options.statusEnabled()) {
        if (options.allowRemote || !options.tokenFile.empty()) {
            error = "--status-allow-remote and --status-token-file need --status";
            return false;
        }
        return true;
    }
    const bool loopback = isLoopbackAddress(options.statusHost);
    if (!loopback && !options.allowRemote) {
        error = "--status " + options.statusHost + " is not a loopback address (see --status-allow-remote)";
        return false;
    }
    if (!loopback && options.tokenFile.empty()) {
        error = "--status-allow-remote needs --status-token-file";
        return false;
    }
    if (options.tokenFile.empty()) return true;
    std::ifstream in(options.tokenFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string token = in ? std::move(text).str() : std::string();
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.size() < 16) {
        error = "the token in " + options.tokenFile.string() + " is missing or shorter than 16 characters";
        return false;
    }
    options.token = std::move(token);
    return true;
}

}  // namespace tavrel
