#include "headless/status_server.h"

#include <sodium.h>

#include <chrono>

#include <httplib.h>

#include "headless/status_report.h"

namespace tavrel {

bool tokenMatches(const std::string& presented, const std::string& expected) {
    // Digests of equal length, compared in constant time: neither the token nor its length leaks
    // through timing.
    unsigned char a[crypto_generichash_BYTES], b[crypto_generichash_BYTES];
    crypto_generichash(a, sizeof a, reinterpret_cast<const unsigned char*>(presented.data()), presented.size(), nullptr,
                       0);
    crypto_generichash(b, sizeof b, reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), nullptr,
                       0);
    return sodium_memcmp(a, b, sizeof a) == 0;
}

StatusServer::StatusServer(std::function<StatusSnapshot()> snapshot) : snapshot_(std::move(snapshot)) {}

StatusServer::~StatusServer() { stop(); }

bool StatusServer::start(const std::string& host, int port, std::string token, std::string& error) {
    if (sodium_init() < 0) {
        error = "libsodium did not start";
        return false;
    }
    token_ = std::move(token);
    server_ = std::make_unique<httplib::Server>();
    httplib::Server& server = *server_;
    // A few scrapers at a time; each request is short.
    server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_payload_max_length(4096);
    server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (token_.empty()) return httplib::Server::HandlerResponse::Unhandled;
        const std::string header = request.get_header_value("Authorization");
        constexpr std::string_view kBearer = "Bearer ";
        const bool ok = header.starts_with(kBearer) && tokenMatches(header.substr(kBearer.size()), token_);
        if (ok) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 401;
        response.set_header("WWW-Authenticate", "Bearer");
        response.set_content("token required\n", "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(metricsText(snapshot_()), "text/plain; version=0.0.4; charset=utf-8");
    });
    server.Get("/accounts.json", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(accountsJson(snapshot_()), "application/json");
    });
    if (port == 0) {
        port_ = server.bind_to_any_port(host);
    } else {
        port_ = server.bind_to_port(host, port) ? port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port);
        server_.reset();
        return false;
    }
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // A stop before the loop runs would be lost; wait until it does.
    for (int i = 0; i < 500 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

void StatusServer::stop() {
    if (!server_) return;
    server_->stop();
    if (thread_.joinable()) thread_.join();
    server_.reset();
}

}  // namespace tavrel
