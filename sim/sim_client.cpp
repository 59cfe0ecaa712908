/*
 * Sends one HTTP request at a time over a loopback TCP connection and reads back one answer. get
 * and post go through request, which builds the text and hands it to raw; raw connects when no
 * socket is open, sends the bytes and calls readSome until head and body are complete. buffer_
 * holds bytes received but not yet handed out, so it carries over between answers on one
 * connection and is emptied when that closes. After a failed exchange the connection is closed,
 * and the next call opens a new one.
 */
#include "sim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tavrel::sim {

std::string SimReply::text() const { return gbkToUtf8(body); }

// Starts at the first line break, which skips the status line, and stops at the last one, which
// has nothing after it. Names are compared without regard to ASCII case.
std::string SimReply::header(std::string_view name) const {
    std::string wanted = asciiLower(name);
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        std::size_t start = pos + 2;
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string_view line(head.data() + start, end - start);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && asciiLower(line.substr(0, colon)) == wanted)
            return trim(line.substr(colon + 1));
        pos = end;
    }
    return {};
}

std::string SimReply::cookie() const {
    std::string c = header("Set-Cookie");
    // Cuts off the attributes: "ID=5; path=/" gives "ID=5". Without a semicolon find returns npos
    // and the whole value stays.
    return c.substr(0, c.find(';'));
}

std::string encodeForm(const FormFields& fields) {
    static const char* hex = "0123456789abcdef";
    auto encode = [](const std::string& utf8) {
        std::string out;
        for (char ch : utf8ToGbk(utf8)) {
            // Made unsigned because GBK bytes can be above 0x7F; as a negative char, the shift
            // below would give a negative index into hex. Byte 0xC4 becomes "%c4".
            auto c = static_cast<unsigned char>(ch);
            if (c == ' ' || (c >= 0x21 && c <= 0x7e && c != '+' && c != '&')) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back('%');
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
        return out;
    };
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body.push_back('&');
        body += encode(name) + "=" + encode(value);
    }
    return body;
}

SimClient::SimClient(std::uint16_t port, std::chrono::milliseconds timeout) : port_(port), timeout_(timeout) {}

SimClient::~SimClient() { close(); }

void SimClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Leftover bytes belong to the old connection and must not be taken for the start of an answer
    // on the next one.
    buffer_.clear();
}

bool SimClient::connect() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    // Turns off the delay that TCP may put on small writes, so short requests leave at once.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

std::uint16_t SimClient::localPort() const {
    if (fd_ < 0) return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Waits for data and appends one chunk to buffer_. A timeout, an error and the peer closing all
// give false. The timeout covers a single wait, so an answer arriving in pieces can take longer in
// total.
bool SimClient::readSome() {
    pollfd p{fd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    char chunk[65536];
    ssize_t n;
    do n = ::recv(fd_, chunk, sizeof chunk, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// Returns with ok still false when connecting, sending or reading fails; status and body then hold
// whatever had been gathered.
SimReply SimClient::raw(std::string_view bytes) {
    SimReply reply;
    if (!connect()) return reply;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a signal that would end the process.
        ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close();
            return reply;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!readSome()) {
            reply.body = buffer_;  // what came before the connection ended (e.g. garbage)
            close();
            return reply;
        }
    // The head keeps the line break of its last header line, while the erase also removes the
    // blank line, so buffer_ now starts at the body.
    reply.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    // The status digits sit at offsets 9 to 11 of "HTTP/1.1 200", hence the minimum of 12
    // characters.
    if (reply.head.rfind("HTTP/1.", 0) != 0 || reply.head.size() < 12) {
        reply.body = reply.head;
        close();
        return reply;
    }
    reply.status = std::stoi(reply.head.substr(9, 3));
    std::string length = reply.header("Content-Length");
    bool closeAfter = asciiLower(reply.header("Connection")) == "close";
    if (reply.status / 100 == 1 || reply.status == 204 || reply.status == 304) {
        // No body; an interim answer leaves the connection open for the real one.
    } else if (!length.empty()) {
        std::size_t n = static_cast<std::size_t>(std::stoull(length));
        while (buffer_.size() < n)
            if (!readSome()) {
                reply.body = buffer_;
                close();
                return reply;
            }
        reply.body = buffer_.substr(0, n);
        // Removes just this body; anything after it stays for the next call.
        buffer_.erase(0, n);
    } else {
        // Without a length the body runs until readSome gives up, so the connection cannot serve
        // another answer and is closed.
        while (readSome()) {
        }
        reply.body = buffer_;
        buffer_.clear();
        closeAfter = true;
    }
    reply.ok = true;
    if (closeAfter) close();
    return reply;
}

SimReply SimClient::request(std::string_view method, std::string_view target, std::string_view body,
                            std::string_view cookie) {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    req += "Accept:  */*\r\nReferer: http://" + hostHeader +
           "/\r\nAccept-Language: zh-CN\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nDNT: 1\r\nConnection: Keep-Alive\r\n"
           "Cache-Control: no-cache\r\nCookie: " +
           std::string(cookie) +
           "\r\n"
           "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1)\r\nHost: " +
           hostHeader + "\r\n";
    // A POST states its length even when it is 0, so the server knows no body follows.
    if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    return raw(req);
}

SimReply SimClient::get(std::string_view target, std::string_view cookie) { return request("GET", target, {}, cookie); }

SimReply SimClient::post(std::string_view target, std::string_view body, std::string_view cookie) {
    return request("POST", target, body, cookie);
}

}  // namespace tavrel::sim
