/*
 * Puts the simulated game behind an HTTP server and lets tests break chosen answers. Each request
 * is parsed and written to the journal, then checked against the faults set for its path. Without
 * a match the game answers; with one, the fault decides whether the game runs and how the server
 * sends the result. The faults have a mutex of their own, since tests change them while the
 * server's threads read them.
 */
#include "game_simulator.h"

#include "wire.h"

namespace tavrel::sim {
namespace {

HttpResponse badGateway() {
    HttpResponse r;
    r.status = 502;
    r.reason = "Bad Gateway";
    r.headers = {{"Server", "nginx"}, {"Content-Type", "text/html"}};
    r.body =
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
        "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n";
    return r;
}

std::string padding(std::size_t bytes) {
    static const std::string line = "<!-- padding padding padding padding padding padding padding -->\r\n";
    // Whole lines are added until the size is reached and the overshoot is cut: 100 bytes take two
    // lines of 66, then shrink to 100.
    std::string out;
    out.reserve(bytes + line.size());
    while (out.size() < bytes) out += line;
    out.resize(bytes);
    return out;
}

}  // namespace

GameSimulator::GameSimulator(World world)
    : game_(std::move(world)), server_([this](const HttpRequest& r) { return handle(r); }) {}

GameSimulator::~GameSimulator() { stop(); }

bool GameSimulator::start(const std::string& host, std::uint16_t port, std::string* error) {
    return server_.start(host, port, error);
}

void GameSimulator::stop() { server_.stop(); }

std::uint16_t GameSimulator::port() const { return server_.port(); }

int GameSimulator::openConnections() const { return server_.openConnections(); }

namespace {

std::string faultKey(const std::string& path) {
    std::string key = asciiLower(path);
    while (!key.empty() && key.front() == '/') key.erase(0, 1);
    return key;
}

}  // namespace

void GameSimulator::setFault(const std::string& path, Fault fault) {
    std::lock_guard lock(faultMutex_);
    faults_[faultKey(path)] = {std::move(fault)};
}

void GameSimulator::addFault(const std::string& path, Fault fault) {
    std::lock_guard lock(faultMutex_);
    faults_[faultKey(path)].push_back(std::move(fault));
}

void GameSimulator::clearFault(const std::string& path) {
    std::lock_guard lock(faultMutex_);
    faults_.erase(faultKey(path));
}

void GameSimulator::clearFaults() {
    std::lock_guard lock(faultMutex_);
    faults_.clear();
}

bool GameSimulator::takeFault(const HttpRequest& request, const std::string& routeKey, Fault& fault) {
    std::lock_guard lock(faultMutex_);
    auto it = faults_.find(routeKey);
    // The "*" list serves paths without an entry; a path whose own faults all fail to match does
    // not fall back to it.
    if (it == faults_.end()) it = faults_.find("*");
    if (it == faults_.end()) return false;
    std::vector<Fault>& list = it->second;
    for (auto f = list.begin(); f != list.end(); ++f) {
        if (!f->bodyContains.empty() &&
            gbkToUtf8(percentDecode(request.body, true)).find(f->bodyContains) == std::string::npos)
            continue;
        // Asks the game while faultMutex_ is held, so this lock comes before the game's own.
        if (!f->account.empty() && game_.sessionAccount(request) != f->account) continue;
        fault = *f;
        // The copy is taken first because the erase ends f. With times 1 the count reaches 0 and
        // the fault goes; -1 is not counted down.
        if (f->times > 0 && --f->times == 0) list.erase(f);
        // An emptied list must go, or it would keep hiding "*" for this path.
        if (list.empty()) faults_.erase(it);
        return true;
    }
    return false;
}

HttpResponse GameSimulator::handle(const HttpRequest& request) {
    Target target = parseTarget(request.target);
    // Recorded before the fault lookup, so requests the game never sees are in the journal too.
    journal_.record(request, target.path);
    Fault fault;
    if (!takeFault(request, target.routeKey, fault)) return game_.handle(request);
    HttpResponse r;
    switch (fault.kind) {
    case FaultKind::BadGateway: r = badGateway(); break;
    case FaultKind::Garbage: r.mode = AnswerMode::Garbage; break;
    case FaultKind::CloseWithoutAnswer: r.mode = AnswerMode::CloseWithoutAnswer; break;
    case FaultKind::CloseMidAnswer:
        r = game_.handle(request);
        r.mode = AnswerMode::CloseMidAnswer;
        break;
    case FaultKind::HugeBody:
        r = game_.handle(request);
        r.body = padding(fault.hugeBytes) + r.body;
        break;
    case FaultKind::Canned: r = game_.answerWith(request, fault.body); break;
    case FaultKind::Trickle:
        r = game_.handle(request);
        r.mode = AnswerMode::Trickle;
        r.trickleEvery = fault.trickleEvery;
        break;
    case FaultKind::None: r = game_.handle(request); break;
    }
    r.delay = fault.delay;
    return r;
}

}  // namespace tavrel::sim
