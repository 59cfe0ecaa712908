// The bytes a TCP socket received, as the kernel counts them (headers, framing and all). Apart
// from the benchmark's other code: <linux/tcp.h> and the <netinet/tcp.h> Asio includes both
// define struct tcp_info.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace tavrel::bench {

std::uint64_t tcpBytesReceived(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_bytes_received;
}

}  // namespace tavrel::bench
