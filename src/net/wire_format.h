#pragma once
// What goes on the wire and what comes back from it, apart from the transport itself.
#include <string>
#include <string_view>
#include <vector>

struct curl_slist;

namespace tavrel {

// A libcurl header list held in one buffer: the lines and their list nodes are two allocations
// instead of two per line (a request builds one for every exchange).
class HeaderList {
public:
    HeaderList();
    ~HeaderList();
    HeaderList(HeaderList&& other) noexcept;
    HeaderList& operator=(HeaderList&&) = delete;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    void add(std::string_view line, std::string_view more = {});  // one line: line + more
    // Valid until the next add() or the end of the list.
    const curl_slist* get() const;

private:
    std::string text_;  // every line followed by a NUL
    mutable std::vector<curl_slist> nodes_;  // linked on get(), pointing into text_
};

// The game request's headers after Host and User-Agent, in their order: Accept, Referer,
// Accept-Language, Content-Type, DNT, Connection, Cache-Control, Cookie. `hostLine` (may be
// empty) goes first when libcurl's own Host line would be wrong.
HeaderList gameRequestHeaders(const std::string& hostLine, const std::string& referer, const std::string& cookie);

// The proxy test's five headers.
HeaderList proxyTestHeaders();

// The request target: "/" + path unless it has one, as GBK bytes; bytes that cannot stand in a
// request line (controls, space, 0x7F and above) percent-escaped.
std::string requestTarget(std::u16string_view path);

// Answer text: GBK decoded, cut at the first NUL, every CR and LF removed.
std::u16string decodeAnswer(std::string_view body);

// The session cookie "NAME=VALUE" (capitals only, followed by ";") of the final answer's header
// block; when that block has none, the earlier blocks of followed redirects, latest first.
// Empty when there is none.
std::u16string captureSessionCookie(const std::vector<std::string>& headerBlocks);

}  // namespace tavrel
