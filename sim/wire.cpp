/*
 * Converts between bytes on the wire and the UTF-8 text the simulator works with. Incoming data is
 * split first, then percent-decoded, then changed from GBK: separators must be found before
 * escapes can produce more of them, and the escapes stand for GBK bytes, not characters.
 * parseTarget uses parseForm for its query, and formValue and hasField search the resulting list.
 */
#include "wire.h"

#include "codec/gbk.h"
#include "support/utf.h"

namespace tavrel::sim {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecode(std::string_view bytes, bool plusAsSpace) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        // Both digits must lie inside the input, so a "%4" at the very end is copied as it stands.
        // After a failed escape just the "%" is consumed and the next characters are looked at
        // normally.
        if (c == '%' && i + 2 < bytes.size()) {
            int hi = hexValue(bytes[i + 1]);
            int lo = hexValue(bytes[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusAsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

std::string gbkToUtf8(std::string_view gbk) { return toUtf8(fromGbk(gbk)); }
std::string utf8ToGbk(std::string_view utf8) { return toGbk(fromUtf8(utf8)); }

FormFields parseForm(std::string_view body) {
    FormFields fields;
    std::size_t pos = 0;
    // The last pair sets amp to the size, which puts pos one past it and ends the loop. Empty
    // pairs, as in "a=1&&b=2", are skipped.
    while (pos <= body.size()) {
        std::size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos) amp = body.size();
        std::string_view pair = body.substr(pos, amp - pos);
        if (!pair.empty()) {
            std::size_t eq = pair.find('=');
            std::string_view name = pair.substr(0, eq);
            // A pair without "=" is a name with an empty value; further "=" signs belong to the
            // value.
            std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
            fields.emplace_back(gbkToUtf8(percentDecode(name, true)), gbkToUtf8(percentDecode(value, true)));
        }
        pos = amp + 1;
    }
    return fields;
}

std::string formValue(const FormFields& fields, std::string_view name) {
    for (const auto& [n, v] : fields)
        if (n == name) return v;
    return {};
}

bool hasField(const FormFields& fields, std::string_view name) {
    for (const auto& f : fields)
        if (f.first == name) return true;
    return false;
}

Target parseTarget(std::string_view raw) {
    Target t;
    std::string_view rest = raw;
    if (rest.size() > 7 && asciiLower(rest.substr(0, 7)) == "http://") {
        std::size_t slash = rest.find('/', 7);
        // An absolute URL without a path counts as "/", which leaves path empty below.
        rest = slash == std::string_view::npos ? std::string_view{"/"} : rest.substr(slash);
    }
    // Cut before decoding, so an escaped "?" (%3F) remains part of the path.
    std::size_t q = rest.find('?');
    std::string_view path = rest.substr(0, q);
    if (q != std::string_view::npos) t.rawQuery = std::string(rest.substr(q + 1));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    t.path = gbkToUtf8(percentDecode(path, false));
    t.routeKey = asciiLower(t.path);
    t.query = parseForm(t.rawQuery);
    return t;
}

std::string cookieValue(std::string_view header, std::string_view name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t semi = header.find(';', pos);
        if (semi == std::string_view::npos) semi = header.size();
        std::string item = trim(header.substr(pos, semi - pos));
        std::size_t eq = item.find('=');
        // Splits at the first "=", so a value may contain more of them. The name must match in
        // case.
        if (eq != std::string::npos && trim(item.substr(0, eq)) == name) return trim(item.substr(eq + 1));
        pos = semi + 1;
    }
    return {};
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string trim(std::string_view s) {
    // Strips blanks and tabs, not line ends; parseWorld removes the "\r" itself.
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

long long lenientNumber(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        // Stops before overflow: the value is at most 10^12 when multiplied, so it ends no higher
        // than 10^13 + 9. Further digits are ignored.
        if (value > 1'000'000'000'000LL) break;
        value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

}  // namespace tavrel::sim
