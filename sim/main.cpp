// tavrel-sim: the game simulator as a program. Prints the port it listens on as the first line
// of stdout and serves until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "game_simulator.h"

namespace {

void usage() {
    std::cerr << "usage: tavrel-sim [--host ADDR] [--port N] [--world FILE] [--journal FILE]\n"
                 "                  [--time-scale X] [--print-world]\n"
                 "  --host ADDR      IPv4 address to listen on (default 127.0.0.1)\n"
                 "  --port N         port (default 0: a free port); the port is printed on stdout\n"
                 "  --world FILE     world file (default: the built-in world, see --print-world)\n"
                 "  --journal FILE   append every request as a JSON line to FILE\n"
                 "  --time-scale X   simulated time per real time (overrides the world's time_scale)\n"
                 "  --print-world    print the world in the file format and exit\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string host = "127.0.0.1", worldFile, journalFile;
    long port = 0;
    double timeScale = 0;
    bool printWorld = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
        else {
            usage();
            return a == "--help" || a == "-h" ? 0 : 2;
        }
    }
    if (port < 0 || port > 65535) {
        std::cerr << "tavrel-sim: bad port\n";
        return 2;
    }
    tavrel::sim::World world = tavrel::sim::defaultWorld();
    std::string error;
    if (!worldFile.empty() && !tavrel::sim::loadWorldFile(worldFile, world, error)) {
        std::cerr << "tavrel-sim: " << error << "\n";
        return 1;
    }
    if (timeScale > 0) world.timeScale = timeScale;
    if (printWorld) {
        std::cout << tavrel::sim::formatWorld(world);
        return 0;
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Thousands of keep-alive connections: as many descriptors as the system lets us have, and a
    // connection cap that leaves some for the journal and the listener.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::size_t maxConnections = tavrel::sim::HttpServer::kDefaultMaxConnections;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        maxConnections = std::min<std::size_t>(maxConnections, files.rlim_cur > 128 ? files.rlim_cur - 64 : 64);

    tavrel::sim::GameSimulator sim(world);
    sim.server().setMaxConnections(maxConnections);
    // The program's journal channel is the file; memory keeps only a short tail.
    sim.journal().setCapacity(1000);
    if (!journalFile.empty() && !sim.journal().writeTo(journalFile)) {
        std::cerr << "tavrel-sim: cannot write " << journalFile << "\n";
        return 1;
    }
    if (!sim.start(host, static_cast<std::uint16_t>(port), &error)) {
        std::cerr << "tavrel-sim: " << error << "\n";
        return 1;
    }
    std::cout << sim.port() << std::endl;
    std::cerr << "tavrel-sim: listening on " << host << ":" << sim.port() << ", " << world.accounts.size()
              << " accounts; stop with Ctrl-C\n";
    int received = 0;
    sigwait(&stopSignals, &received);
    sim.stop();
    sim.journal().flush();
    std::cerr << "tavrel-sim: " << sim.server().acceptedConnections() << " connections accepted, "
              << sim.server().refusedConnections() << " refused, " << sim.server().requestsServed() << " requests\n";
    return 0;
}
