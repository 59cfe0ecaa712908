#include "net/wire_format.h"

#include <curl/curl.h>

#include <algorithm>

#include "codec/gbk.h"
#include "text/pattern.h"

namespace tavrel {

HeaderList::HeaderList() { text_.reserve(512); }

HeaderList::~HeaderList() = default;

// The nodes point into the other list's buffer, which a move may relocate: they are linked anew.
HeaderList::HeaderList(HeaderList&& other) noexcept : text_(std::move(other.text_)) { other.nodes_.clear(); }

void HeaderList::add(std::string_view line, std::string_view more) {
    // A line ends at its first NUL, as the C string libcurl reads.
    if (const auto nul = line.find('\0'); nul != std::string_view::npos) {
        line = line.substr(0, nul);
        more = {};
    }
    more = more.substr(0, more.find('\0'));
    text_.append(line);
    text_.append(more);
    text_.push_back('\0');
    nodes_.clear();
}

const curl_slist* HeaderList::get() const {
    if (text_.empty()) return nullptr;
    if (nodes_.empty()) {
        char* data = const_cast<char*>(text_.data());  // libcurl's list type has non-const data
        nodes_.reserve(static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\0')));
        for (std::size_t at = 0; at < text_.size(); at = text_.find('\0', at) + 1)
            nodes_.push_back({data + at, nullptr});
        for (std::size_t k = 0; k + 1 < nodes_.size(); ++k) nodes_[k].next = &nodes_[k + 1];
    }
    return nodes_.data();
}

HeaderList gameRequestHeaders(const std::string& hostLine, const std::string& referer, const std::string& cookie) {
    HeaderList h;
    if (!hostLine.empty()) h.add(hostLine);
    h.add("Accept:  */*");
    h.add("Referer: ", referer);
    h.add("Accept-Language: zh-CN");
    h.add("Content-Type: application/x-www-form-urlencoded");
    h.add("DNT: 1");
    h.add("Connection: Keep-Alive");
    if (cookie.empty()) {
        // libcurl leaves out a header whose value is blank, and its "Cookie;" form has no space
        // after the colon; riding on the previous line keeps the exact "Cookie: " line.
        h.add("Cache-Control: no-cache\r\nCookie: ");
    } else {
        h.add("Cache-Control: no-cache");
        h.add("Cookie: ", cookie);
    }
    h.add("Expect:");  // never "Expect: 100-continue"
    return h;
}

HeaderList proxyTestHeaders() {
    HeaderList h;
    h.add("Accept:  */*");
    h.add("Accept-Language: zh-CN");
    h.add("Content-Type: application/x-www-form-urlencoded");
    h.add("DNT: 1");
    h.add("Cache-Control: no-cache");
    h.add("Expect:");
    return h;
}

std::string requestTarget(std::u16string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string bytes = toGbk(path);
    std::string target;
    target.reserve(bytes.size() + 1);
    if (bytes.empty() || bytes.front() != '/') target += '/';
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F) {
            target += '%';
            target += kHex[b >> 4];
            target += kHex[b & 0x0F];
        } else {
            target += c;
        }
    }
    return target;
}

std::u16string decodeAnswer(std::string_view body) {
    if (const auto nul = body.find('\0'); nul != std::string_view::npos) body = body.substr(0, nul);
    std::u16string text = fromGbk(body);
    std::erase_if(text, [](char16_t c) { return c == u'\r' || c == u'\n'; });
    return text;
}

std::u16string captureSessionCookie(const std::vector<std::string>& headerBlocks) {
    static const Pattern cookiePattern(u"{[A-Z]+=[A-Z]+};");
    for (auto block = headerBlocks.rbegin(); block != headerBlocks.rend(); ++block) {
        // Header bytes widened one to one; only ASCII capitals can match.
        std::u16string text(block->size(), u'\0');
        std::transform(block->begin(), block->end(), text.begin(),
                       [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
        bool found = false;
        std::u16string cookie = cookiePattern.find(text, 0, 0, &found);
        if (found && !cookie.empty()) return cookie;
    }
    return {};
}

}  // namespace tavrel
