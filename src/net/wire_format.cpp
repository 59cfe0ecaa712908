#include "net/wire_format.h"

#include <curl/curl.h>

#include <algorithm>

#include "codec/gbk.h"
#include "text/pattern.h"

namespace tavrel {

HeaderList::~HeaderList() {
    if (list_) curl_slist_free_all(list_);
}

HeaderList::HeaderList(HeaderList&& other) noexcept : list_(other.list_) { other.list_ = nullptr; }

void HeaderList::add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list_, line.c_str())) list_ = grown;
}

HeaderList gameRequestHeaders(const std::string& hostLine, const std::string& referer, const std::string& cookie) {
    HeaderList h;
    if (!hostLine.empty()) h.add(hostLine);
    h.add("Accept:  */*");
    h.add("Referer: " + referer);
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
        h.add("Cookie: " + cookie);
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
