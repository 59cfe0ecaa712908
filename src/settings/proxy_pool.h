#pragma once
// The proxy pool: proxies beyond the five of the proxy settings, kept in a file of our own beside
// the settings file (whose bytes stay as they are). One proxy a line, as a URL:
//
//   http://host:port    socks5://host:port    socks5h://host:port (the proxy resolves the name)
//
// with an optional "user:password@" whose parts are percent-encoded, so that a password may hold
// ":", "@" or ",". In the pool file the password is protected like the account passwords.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

enum class ProxyScheme { Http, Socks5, Socks5Hostname };

struct ProxyEntry {
    ProxyScheme scheme = ProxyScheme::Http;
    std::string host;  // lower case: a name, a dotted address or a bracketed IPv6 address
    std::uint16_t port = 0;
    std::string user;  // UTF-8, decoded; empty: no credentials
    std::string password;  // UTF-8, decoded

    bool operator==(const ProxyEntry&) const = default;
};

// "http", "socks5" or "socks5h".
std::string_view proxySchemeName(ProxyScheme scheme);

// What may be shown of a proxy (lists, cells, metrics, logs): "socks5://user@host:port", never the
// password.
std::string proxyDisplay(const ProxyEntry& proxy);
// The proxy as a line of a proxy file, user and password percent-encoded.
std::string proxyUrl(const ProxyEntry& proxy, bool withPassword = true);

// One line; false with the reason, e.g. "unknown scheme \"ftp\" (http, socks5 or socks5h)".
bool parseProxyLine(std::string_view line, ProxyEntry& proxy, std::string& reason);

// No pool comes near these: 100,000 proxies with protected passwords take about 15 MB.
inline constexpr std::size_t kMaxProxyPoolBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxProxyLineBytes = std::size_t{4} << 10;

struct ProxyListError {
    std::size_t line = 0;  // from 1
    std::string reason;
};

// A whole proxy file, its lines as settings/text_lines.h takes them: blank lines and lines
// starting with "#" are skipped, a line longer than kMaxProxyLineBytes is refused. All or nothing:
// false with the first bad line. Two lines with the same scheme, host, port and user are duplicates
// (another user on the same proxy is another connection).
bool parseProxyList(std::string_view text, std::vector<ProxyEntry>& proxies, ProxyListError& error);
// "FILE:LINE: REASON" for an error of parseProxyList.
std::string describeProxyListError(const std::string& file, const ProxyListError& error);

// The pool file of a settings folder, beside the settings file where it really is.
inline constexpr std::string_view kProxyPoolFileName = "TavrelProxies.txt";
std::filesystem::path proxyPoolFile(const std::filesystem::path& folder);

// The pool of a folder, passwords opened with the user's key. A missing file is an empty pool.
// False with a reason on a file that cannot be read, a bad line or a password that cannot be
// opened.
bool readProxyPool(const std::filesystem::path& folder, std::vector<ProxyEntry>& proxies, std::string& error);
// Replaces the pool file at once (mode 0600), passwords protected. False with a reason, and the
// old file untouched, on any failure.
bool writeProxyPool(const std::filesystem::path& folder, const std::vector<ProxyEntry>& proxies, std::string& error);

}  // namespace tavrel
