// tavrel-sim: the game simulator as a program. Prints the port it listens on as the first line
// of stdout and serves until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "game_simulator.h"

namespace {

// Reads the command line, runs one simulated game server with optional proxies in front of it, and
// blocks until a stop signal. main goes through fixed stages: options, range checks, world, signal
// mask, descriptor limit, server start, proxies, wait, then stop and journal flush. What another
// program reads goes to stdout, the port first and then one line for each proxy, while usage,
// errors and status go to stderr. Exit code 2 marks a command line mistake and 1 a failure while
// setting up. percentEncoded serves only the credentials written to the proxy list.
void usage() {
    std::cerr << "usage: tavrel-sim [--host ADDR] [--port N] [--world FILE] [--journal FILE]\n"
                 "                  [--time-scale X] [--print-world]\n"
                 "  --host ADDR      IPv4 address to listen on (default 127.0.0.1)\n"
                 "  --port N         port (default 0: a free port); the port is printed on stdout\n"
                 "  --world FILE     world file (default: the built-in world, see --print-world)\n"
                 "  --journal FILE   append every request as a JSON line to FILE\n"
                 "  --time-scale X   simulated time per real time (overrides the world's time_scale)\n"
                 "  --print-world    print the world in the file format and exit\n"
                 "  --http-proxies N, --socks5-proxies N\n"
                 "                   also play N HTTP (SOCKS5) proxies to the game on free ports of ADDR; each is\n"
                 "                   printed on stdout after the port, as \"proxy URL\"\n"
                 "  --proxy-user U, --proxy-password P\n"
                 "                   the proxies ask for these credentials\n"
                 "  --proxy-list FILE\n"
                 "                   also write the proxies to FILE, one URL a line with the credentials\n"
                 "                   (for tavrel-headless proxies import)\n";
}

// A URL's user or password part: every byte but letters and digits as %XX.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // char may be signed, so a byte from 0x80 up could be negative and index outside the digit
        // table after the shift. As unsigned, 0xE4 gives the indexes 14 and 4, hence "%E4".
        const auto c = static_cast<unsigned char>(ch);
        // Plain ranges instead of isalnum keep the result independent of the locale. ':' and '@'
        // fall outside them and become %3A and %40, so they can't be mistaken for the URL's own
        // separators.
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out.push_back(ch);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", worldFile, journalFile;
    long port = 0;
    // 0 stands for "not given": only a value above 0 replaces the world's own scale further down.
    double timeScale = 0;
    bool printWorld = false;
    long httpProxies = 0, socksProxies = 0;
    tavrel::sim::ProxyOptions proxyOptions;
    std::string proxyList;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop doesn't read the value as an
        // option. Ends the program with 2 when there is none left. The value isn't inspected:
        // "--host --port" sets the host to "--port".
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--host")
            host = value();
        else if (a == "--port")
            port = std::strtol(value(), nullptr, 10);
        else if (a == "--world")
            worldFile = value();
        else if (a == "--journal")
            journalFile = value();
        else if (a == "--time-scale")
            timeScale = std::strtod(value(), nullptr);
        else if (a == "--print-world")
            printWorld = true;
        else if (a == "--http-proxies")
            httpProxies = std::strtol(value(), nullptr, 10);
        else if (a == "--socks5-proxies")
            socksProxies = std::strtol(value(), nullptr, 10);
        else if (a == "--proxy-user")
            proxyOptions.user = value();
        else if (a == "--proxy-password")
            proxyOptions.password = value();
        else if (a == "--proxy-list")
            proxyList = value();
        else {
            usage();
            // Asking for help is a success; an unknown option shows the same text but exits with
            // 2.
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    // Must come before the cast to 16 bits in start(), where 65536 would turn into 0, the request
    // for a free port.
    if (port < 0 || port > 65535) {
        std::cerr << "tavrel-sim: bad port\n";
        return 2;
    }
    // The limit is on both kinds together: 15000 HTTP and 6000 SOCKS5 proxies are refused.
    if (httpProxies < 0 || socksProxies < 0 || httpProxies + socksProxies > 20000) {
        std::cerr << "tavrel-sim: bad proxy count\n";
        return 2;
    }
    tavrel::sim::World world = tavrel::sim::defaultWorld();
    std::string error;
    if (!worldFile.empty() && !tavrel::sim::loadWorldFile(worldFile, world, error)) {
        std::cerr << "tavrel-sim: " << error << "\n";
        return 1;
    }
    // Applied after the file is loaded, so the option wins over the file, and before printing, so
    // --print-world shows the scale that would be used.
    if (timeScale > 0) world.timeScale = timeScale;
    if (printWorld) {
        std::cout << tavrel::sim::formatWorld(world);
        return 0;
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stopSignals;
    // Threads inherit the mask of the thread that creates them, so neither signal can end the
    // process through a worker thread, and sigwait needs them blocked. One that arrives during
    // start-up stays pending and ends the wait below at once.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Thousands of keep-alive connections: as many descriptors as the system lets us have, and a
    // connection cap that leaves some for the journal and the listener.
    rlimit files{};
    // A process may raise its soft limit up to the hard one without privileges. The result isn't
    // checked because the limit is read again below, and the cap follows whatever is really in
    // force.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::size_t maxConnections = tavrel::sim::HttpServer::kDefaultMaxConnections;
    // A limit of 1024 allows at most 960 connections, one of 128 or less gives 64, and the default
    // cap still applies when it is lower. An unlimited process keeps the default.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        maxConnections = std::min<std::size_t>(maxConnections, files.rlim_cur > 128 ? files.rlim_cur - 64 : 64);

    tavrel::sim::GameSimulator sim(world);
    sim.server().setMaxConnections(maxConnections);
    // The program's journal channel is the file; memory keeps only a short tail.
    sim.journal().setCapacity(1000);
    // The journal is opened before the server starts, so the first request already reaches the
    // file.
    if (!journalFile.empty() && !sim.journal().writeTo(journalFile)) {
        std::cerr << "tavrel-sim: cannot write " << journalFile << "\n";
        return 1;
    }
    if (!sim.start(host, static_cast<std::uint16_t>(port), &error)) {
        std::cerr << "tavrel-sim: " << error << "\n";
        return 1;
    }
    // Asks the server for its port rather than printing the option, which may be 0.
    std::cout << sim.port() << "\n";
    std::string proxies;
    // The HTTP proxies come first: with 2 HTTP and 3 SOCKS5, i is 0 to 1 for HTTP and 2 to 4 for
    // SOCKS5.
    for (long i = 0; i < httpProxies + socksProxies; ++i) {
        tavrel::sim::ProxyOptions options = proxyOptions;
        options.kind = i < httpProxies ? tavrel::sim::ProxyKind::Http : tavrel::sim::ProxyKind::Socks5;
        const std::uint16_t proxyPort = sim.addProxy(options, 0, &error);
        // 0 is the failure value here, not a port. One failed proxy ends the program, even if
        // others are already running.
        if (proxyPort == 0) {
            std::cerr << "tavrel-sim: proxy: " << error << "\n";
            return 1;
        }
        std::string credentials;
        // Without a user the URL has no credentials part, even if a password was given. The stdout
        // line leaves the credentials out; only the list file has them.
        if (!options.user.empty())
            credentials = percentEncoded(options.user) + ":" + percentEncoded(options.password) + "@";
        // The "h" in socks5h tells a client to let the proxy resolve host names.
        const std::string scheme = i < httpProxies ? "http://" : "socks5h://";
        std::cout << "proxy " << scheme << host << ":" << proxyPort << "\n";
        proxies += scheme + credentials + host + ":" + std::to_string(proxyPort) + "\n";
    }
    // The process is about to block, so a reader on a pipe would otherwise wait for lines still
    // held in the buffer.
    std::cout << std::flush;
    if (!proxyList.empty()) {
        std::ofstream list(proxyList, std::ios::trunc);
        list << proxies;
        // Stream errors stick, so this one check covers a failed open, a failed write and a failed
        // flush. With no proxies the file is left empty, as trunc drops an earlier list.
        if (!list.flush()) {
            std::cerr << "tavrel-sim: cannot write " << proxyList << "\n";
            return 1;
        }
    }
    std::cerr << "tavrel-sim: listening on " << host << ":" << sim.port() << ", " << world.accounts.size()
              << " accounts; stop with Ctrl-C\n";
    int received = 0;
    sigwait(&stopSignals, &received);
    // Stopping first lets the flush cover what was recorded up to the stop.
    sim.stop();
    sim.journal().flush();
    std::cerr << "tavrel-sim: " << sim.server().acceptedConnections() << " connections accepted, "
              << sim.server().refusedConnections() << " refused, " << sim.server().requestsServed() << " requests\n";
    return 0;
}
