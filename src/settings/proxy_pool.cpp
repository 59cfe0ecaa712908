/*
 * Turns proxy URLs into ProxyEntry values and back, and loads and stores a list of them in a
 * settings folder. Reading goes from readProxyPool through parseProxyList to parseProxyLine, and
 * protected passwords are opened once the whole list has parsed. Writing runs the other way:
 * writeProxyPool seals the passwords, proxyUrl encodes them into lines, and the finished text
 * replaces the file. Results are built in local values and handed over at the end, so a failed
 * read or parse leaves the caller's proxies as they were.
 */
#include "settings/proxy_pool.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>

#include "settings/csv.h"
#include "settings/password_protection.h"
#include "settings/settings_lock.h"
#include "settings/text_lines.h"
#include "support/atomic_file.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {
namespace {

constexpr std::string_view kFormat = "scheme://[user:password@]host:port";

// Folds ASCII letters only, whatever the locale; the bytes of a multi-byte UTF-8 character pass
// through unchanged.
char lowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerChar(c);
    return out;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Works byte by byte, so "ä" (bytes C3 A4) gives %C3%A4. Since ":" and "@" are escaped too, the
// password "p@ss:1" becomes p%40ss%3A1 and cannot be confused with the separators of the URL.
std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // Where char is signed, a byte from 0x80 up is negative, and its shifted value would index
        // outside hex.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Nothing on a bad escape, a NUL or a control character, or text that is not UTF-8.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Both digits must be there: "%40" passes with i = 0 and size 3, while "%4" has size 2
            // and is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        // Tested after decoding, so that an escaped control character such as %0A is refused like
        // a raw one.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        out.push_back(c);
    }
    // Checked on the whole result, since one character may be spread over several escapes.
    if (!isValidUtf8(out)) return std::nullopt;
    return out;
}

// Has no upper case: parseProxyLine lowers the host before validHost sees it.
bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// A name of labels (1 to 63 characters, none starting or ending with "-"; a final "." allowed), a
// dotted address, or an IPv6 address in brackets.
bool validHost(std::string_view host) {
    if (host.empty()) return false;
    if (host.front() == '[') {
        // The shortest address in brackets is "[::]", four characters.
        if (host.size() < 4 || host.back() != ']') return false;
        // inet_pton takes a terminated C string, which a view into the line is not.
        const std::string inside(host.substr(1, host.size() - 2));
        in6_addr address{};
        return ::inet_pton(AF_INET6, inside.c_str(), &address) == 1;
    }
    // 253 characters at most, or 254 when the last one is the final dot.
    if (host.size() > 254 || (host.size() == 254 && host.back() != '.')) return false;
    for (const char c : host)
        if (!isHostCharacter(c)) return false;
    // Takes off one dot only: "a.." leaves "a.", whose empty last label is refused below.
    if (host.back() == '.') host.remove_suffix(1);
    // The "<=" matters: for "a." the second round starts at 2, the size, and finds the empty label
    // after the dot. With "<" it would be missed.
    for (std::size_t at = 0; at <= host.size();) {
        const std::size_t end = std::min(host.find('.', at), host.size());
        const std::string_view label = host.substr(at, end - at);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        at = end + 1;
    }
    return true;
}

// The text before "://" is worth repeating only when it could be a scheme: a line with the
// credentials before the scheme would otherwise show them.
bool looksLikeScheme(std::string_view text) {
    if (text.empty() || text.size() > 16 || !((text.front() | 0x20) >= 'a' && (text.front() | 0x20) <= 'z'))
        return false;
    // Letters are compared with the case bit set, digits as they are: setting that bit would turn
    // the control character 0x11 into "1".
    for (const char c : text) {
        const char l = static_cast<char>(c | 0x20);
        if (!((l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The password is left out on purpose: two lines that differ in nothing else count as duplicates.
// Hosts compare directly because parseProxyLine has already lowered them.
bool sameProxy(const ProxyEntry& a, const ProxyEntry& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.user == b.user;
}

// Each line has to start with "#" and end with a line break, because parseProxyList reads this
// text back and skips it as comments.
constexpr std::string_view kHeader =
    "# Tavrel proxy pool: one proxy a line (scheme://[user:password@]host:port).\n"
    "# Written by tavrel-headless proxies import; the passwords are protected with the user's key.\n";

}  // namespace

std::string_view proxySchemeName(ProxyScheme scheme) {
    switch (scheme) {
    case ProxyScheme::Http: return "http";
    case ProxyScheme::Socks5: return "socks5";
    case ProxyScheme::Socks5Hostname: return "socks5h";
    }
    // Reached only by a value that is none of the enumerators.
    return "http";
}

std::string proxyDisplay(const ProxyEntry& proxy) { return proxyUrl(proxy, false); }

std::string proxyUrl(const ProxyEntry& proxy, bool withPassword) {
    std::string url(proxySchemeName(proxy.scheme));
    url += "://";
    if (!proxy.user.empty()) {
        url += percentEncode(proxy.user);
        if (withPassword && !proxy.password.empty()) url += ":" + percentEncode(proxy.password);
        url += "@";
    }
    url += proxy.host + ":" + std::to_string(proxy.port);
    return url;
}

// Cuts the line from the outside in: scheme, then credentials up to the last "@", then host and
// port. proxy is assigned only when all parts have passed; on failure it keeps its old value and
// reason is set.
bool parseProxyLine(std::string_view line, ProxyEntry& proxy, std::string& reason) {
    line = trim(line);
    const std::size_t sep = line.find("://");
    if (sep == std::string_view::npos) {
        reason = "not a proxy URL (" + std::string(kFormat) + ")";
        return false;
    }
    const std::string_view schemeText = line.substr(0, sep);
    if (!looksLikeScheme(schemeText)) {
        // The text before "://" is not quoted here, as it may hold credentials; an "@" in it just
        // selects the more helpful wording.
        reason = schemeText.find('@') != std::string_view::npos
                     ? "not a proxy URL: user:password@ goes after the scheme (" + std::string(kFormat) + ")"
                     : "not a proxy URL (" + std::string(kFormat) + ")";
        return false;
    }
    const std::string scheme = lower(schemeText);
    ProxyEntry parsed;
    if (scheme == "http") {
        parsed.scheme = ProxyScheme::Http;
    } else if (scheme == "socks5") {
        parsed.scheme = ProxyScheme::Socks5;
    } else if (scheme == "socks5h") {
        parsed.scheme = ProxyScheme::Socks5Hostname;
    } else {
        reason = "unknown scheme \"" + std::string(schemeText) + "\" (http, socks5 or socks5h)";
        return false;
    }
    std::string_view rest = line.substr(sep + 3);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    // The last "@" separates the credentials, so an unescaped one in the password still works:
    // "u:p@x@h:1" gives the user information "u:p@x" and the host "h".
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        // Split at the first ":", so "u:a:b" is user "u" with password "a:b". Without a colon the
        // whole text is the user name and the password is empty.
        const std::size_t colon = userInfo.find(':');
        const auto user = percentDecode(userInfo.substr(0, colon));
        const auto password =
            percentDecode(colon == std::string_view::npos ? std::string_view() : userInfo.substr(colon + 1));
        if (!user || !password) {
            reason = "bad user name or password (percent-encode what is not a letter or digit)";
            return false;
        }
        // An empty user stands for no credentials in ProxyEntry, so this password would be lost
        // when the proxy is written. "@host:1" passes as a proxy without credentials.
        if (user->empty() && !password->empty()) {
            reason = "a password without a user name";
            return false;
        }
        // The rule of account names: nothing that does not show as itself.
        if (const auto hidden = firstControlCharacter(fromUtf8(*user))) {
            reason = "the user name holds " + codePointName(*hidden) + ", a control or invisible character";
            return false;
        }
        if (hasControlCharacter(fromUtf8(*password))) {
            reason = "the password holds a control or invisible character";
            return false;
        }
        parsed.user = *user;
        parsed.password = *password;
    }
    std::string_view host, port;
    // An IPv6 address has colons of its own, so the port is looked for after the bracket and not
    // at the last ":".
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // Without a closing bracket the whole rest becomes the host, which validHost then refuses.
        host = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
        rest.remove_prefix(host.size());
        if (!rest.empty() && rest.front() != ':') {
            reason = "not a proxy URL (" + std::string(kFormat) + ")";
            return false;
        }
        // "[::1]" and "[::1]:" both end up with an empty port and the reason "missing port".
        port = rest.empty() ? std::string_view() : rest.substr(1);
    } else {
        const std::size_t colon = rest.rfind(':');
        host = rest.substr(0, colon);
        port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    parsed.host = lower(host);
    if (!validHost(parsed.host)) {
        // Not quoted: without its "@" a line may hold the password where the host should be.
        reason = parsed.host.empty() ? "no host" : "invalid host (letters, digits, \"-\", \".\", \"_\" or [IPv6])";
        return false;
    }
    if (port.empty()) {
        reason = "missing port";
        return false;
    }
    unsigned long value = 0;
    // Five digits at most keep value below 100000, so the sum cannot overflow; leading zeros count
    // towards the five, and "00080" is port 80.
    bool digits = port.size() <= 5;
    for (const char c : port) {
        if (c < '0' || c > '9') digits = false;
        if (digits) value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || value < 1 || value > 65535) {
        // Only digits are repeated: what follows the last ":" may be a password.
        reason = digits ? "invalid port \"" + std::string(port) + "\" (1 to 65535)" : "invalid port (1 to 65535)";
        return false;
    }
    parsed.port = static_cast<std::uint16_t>(value);
    proxy = std::move(parsed);
    return true;
}

// Stops at the first bad line. Each new proxy is compared with all earlier ones, so the time grows
// with the square of the list's length.
bool parseProxyList(std::string_view text, std::vector<ProxyEntry>& proxies, ProxyListError& error) {
    std::vector<ProxyEntry> parsed;
    // Runs parallel to parsed: lines[i] is the line number of parsed[i], needed to name the first
    // of two duplicates.
    std::vector<std::size_t> lines;
    if (!isValidUtf8(text)) {
        error = {0, "not UTF-8 text"};
        return false;
    }
    for (const TextLine& line : textLines(text)) {
        if (line.text.empty() || line.text.front() == '#') continue;
        if (line.text.size() > kMaxProxyLineBytes) {
            error = {line.number, "longer than " + sizeText(kMaxProxyLineBytes) + ": no proxy line"};
            return false;
        }
        ProxyEntry proxy;
        std::string reason;
        if (!parseProxyLine(line.text, proxy, reason)) {
            error = {line.number, reason};
            return false;
        }
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            if (sameProxy(parsed[i], proxy)) {
                error = {line.number,
                         "duplicate of line " + std::to_string(lines[i]) + " (" + proxyDisplay(proxy) + ")"};
                return false;
            }
        }
        parsed.push_back(std::move(proxy));
        lines.push_back(line.number);
    }
    proxies = std::move(parsed);
    return true;
}

std::string describeProxyListError(const std::string& file, const ProxyListError& error) {
    if (error.line == 0) return visibleText(file) + ": " + error.reason;
    return visibleText(file) + ":" + std::to_string(error.line) + ": " + error.reason;
}

std::filesystem::path proxyPoolFile(const std::filesystem::path& folder) {
    return realSettingsFolder(folder) / kProxyPoolFileName;
}

bool readProxyPool(const std::filesystem::path& folder, std::vector<ProxyEntry>& proxies, std::string& error) {
    const std::filesystem::path file = proxyPoolFile(folder);
    std::optional<std::string> read;
    if (!readOptionalFile(file, kMaxProxyPoolBytes, read, error)) return false;
    // A file that does not exist is no error, unlike one that cannot be read.
    if (!read) {
        proxies.clear();
        return true;
    }
    const std::string& text = *read;
    std::vector<ProxyEntry> parsed;
    ProxyListError bad;
    if (!parseProxyList(text, parsed, bad)) {
        error = describeProxyListError(file.string(), bad);
        return false;
    }
    // Looked up at the first protected password, so a pool without any needs no key.
    std::optional<PasswordProtector> protector;
    for (ProxyEntry& proxy : parsed) {
        const std::u16string stored = fromUtf8(proxy.password);
        // A password in the clear is taken as it stands; the next writeProxyPool stores it
        // protected.
        if (!isProtectedPassword(stored)) continue;
        // No key is created here: a fresh one could not open what another key has protected.
        if (!protector) protector = PasswordProtector::forCurrentUser(false);
        const auto plain = protector->open(stored);
        if (!plain) {
            // Empty when there is a key, which leaves a different key or a damaged value as the
            // cause.
            std::string problem = PasswordProtector::keyProblem(false);
            error = file.string() + ": the password of " + proxyDisplay(proxy) +
                    " cannot be opened (protected with another key?)" + (problem.empty() ? "" : ": " + problem);
            return false;
        }
        proxy.password = toUtf8(*plain);
    }
    proxies = std::move(parsed);
    return true;
}

bool writeProxyPool(const std::filesystem::path& folder, const std::vector<ProxyEntry>& proxies, std::string& error) {
    std::string text(kHeader);
    std::optional<PasswordProtector> protector;
    for (const ProxyEntry& proxy : proxies) {
        // Sealed in a copy, so the caller's entries keep their readable passwords.
        ProxyEntry stored = proxy;
        if (!proxy.password.empty()) {
            // Unlike reading, writing may create the key; it happens at the first password, so a
            // pool without passwords leaves no key file behind.
            if (!protector) protector = PasswordProtector::forCurrentUser(true);
            const auto sealed = protector->protect(fromUtf8(proxy.password));
            if (!sealed) {
                error = "cannot protect the proxy passwords: " + PasswordProtector::keyProblem(true);
                return false;
            }
            stored.password = toUtf8(*sealed);
        }
        // The sealed text is percent-encoded like any password: the colons of its mark become %3A,
        // and percentDecode restores them before isProtectedPassword looks.
        text += proxyUrl(stored) + "\n";
    }
    return writeFileAtomically(proxyPoolFile(folder), text, 0600, error);
}

}  // namespace tavrel
