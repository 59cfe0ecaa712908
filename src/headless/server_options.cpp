#include "headless/server_options.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "headless/status_server.h"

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
    "  --status-token-file FILE  requests must carry \"Authorization: Bearer TOKEN\" (TOKEN: the file's first line);\n"
    "                            this token may also change the fleet (POST /actions/...)\n"
    "  --status-read-token-file FILE\n"
    "                            a second token that may only read (needs --status-token-file)\n"
    "  --shard K/N               run only the accounts whose index i has i mod N = K; never writes the settings\n";

bool isLoopbackAddress(const std::string& host) {
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return host == "localhost";
}

bool readTokenFile(const std::filesystem::path& file, std::string& token, std::string& error) {
    const std::string name = file.string();
    // Non-blocking: a FIFO in its place must not hang the start.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot read the token file " + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "the token file " + name + " is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        // As ssh does with keys: a token others can read protects nothing.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the token file " + name + " can be read by others (mode " + mode + "); chmod 600 it";
    } else if (st.st_size > static_cast<off_t>(kTokenFileLimit)) {
        error = "the token file " + name + " is larger than " + std::to_string(kTokenFileLimit) + " bytes";
    } else {
        text.resize(kTokenFileLimit + 1);
        std::size_t got = 0;
        for (ssize_t n; got < text.size() && (n = ::read(fd, text.data() + got, text.size() - got)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "cannot read the token file " + name + ": " + std::strerror(errno);
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        if (error.empty() && got > kTokenFileLimit)
            error = "the token file " + name + " is larger than " + std::to_string(kTokenFileLimit) + " bytes";
    }
    ::close(fd);
    if (!error.empty()) return false;
    // The first line is the token; blanks around it do not count.
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) {
            error = "the token in " + name + " holds a blank or a control character";
            return false;
        }
    }
    if (line.size() < 16) {
        error = "the token in " + name + " is missing or shorter than 16 characters";
        return false;
    }
    token = std::string(line);
    return true;
}

int parseServerArgument(int argc, const char* const* argv, int& i, ServerOptions& options, std::string& error) {
    const std::string_view arg = argv[i];
    if (arg == "--status-allow-remote") {
        options.allowRemote = true;
        return 1;
    }
    if (arg != "--status" && arg != "--status-token-file" && arg != "--status-read-token-file" && arg != "--shard")
        return 0;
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
    } else if (arg == "--status-read-token-file") {
        options.readTokenFile = value;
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
        if (options.allowRemote || !options.tokenFile.empty() || !options.readTokenFile.empty()) {
            error = "--status-allow-remote, --status-token-file and --status-read-token-file need --status";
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
    if (!options.readTokenFile.empty() && options.tokenFile.empty()) {
        error = "--status-read-token-file needs --status-token-file";
        return false;
    }
    if (options.tokenFile.empty()) return true;
    std::string token, readToken;
    if (!readTokenFile(options.tokenFile, token, error)) return false;
    if (!options.readTokenFile.empty()) {
        if (!readTokenFile(options.readTokenFile, readToken, error)) return false;
        if (tokenMatches(readToken, token)) {
            error = "the read-only token must differ from the full token";
            return false;
        }
    }
    options.token = std::move(token);
    options.readToken = std::move(readToken);
    return true;
}

}  // namespace tavrel
