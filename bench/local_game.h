#pragma once
// The in-process game simulator and an open game connection to it, made once per benchmark
// program on first use.
#include <memory>
#include <string>

#include "net/connect_override.h"
#include "net/game_connection.h"
#include "sim/game_simulator.h"

namespace tavrel::bench {

struct LocalGame {
    sim::GameSimulator simulator;
    std::string authority;
    std::shared_ptr<GameConnection> connection;

    LocalGame() {
        simulator.start();
        authority = "127.0.0.1:" + std::to_string(simulator.port());
        int error = 0;
        connection = GameConnection::open(
            GameConnectionSettings{.gameHost = u"game.example.com", .connectTo = parseConnectOverride(authority)},
            error);
        if (connection) connection->setGateOpen(true);
    }
};

inline LocalGame& localGame() {
    static LocalGame game;
    return game;
}

}  // namespace tavrel::bench
