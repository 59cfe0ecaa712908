#pragma once
// GoogleTest fixture: a simulator with the default world (or one the test builds) on a free
// loopback port for each test, stopped afterwards.
//
//   class MyTest : public tavrel::sim::SimulatorTest {};
//   TEST_F(MyTest, Login) { auto port = sim().port(); ... }
//
// Override makeWorld() to start from another world.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "game_simulator.h"

namespace tavrel::sim {

class SimulatorTest : public ::testing::Test {
protected:
    virtual World makeWorld() { return defaultWorld(); }

    void SetUp() override {
        sim_ = std::make_unique<GameSimulator>(makeWorld());
        std::string error;
        ASSERT_TRUE(sim_->start("127.0.0.1", 0, &error)) << error;
    }
    void TearDown() override {
        if (sim_) sim_->stop();
        sim_.reset();
    }

    GameSimulator& sim() { return *sim_; }
    Game& game() { return sim_->game(); }
    Journal& journal() { return sim_->journal(); }
    std::uint16_t port() const { return sim_->port(); }
    // Runs simulated time as fast as an engine clock of that scale (real = engine time * scale),
    // so chat gaps, crop growth and claim periods look to the engine as they would unscaled.
    void matchEngineClock(double engineScale) { game().setTimeScale(engineScale > 0 ? 1.0 / engineScale : 1.0); }
    // A page URL on the game host as the settings hold it; clients connect to 127.0.0.1:port().
    static std::string url(const std::string& path) { return "http://game.example.com/" + path; }

private:
    std::unique_ptr<GameSimulator> sim_;
};

}  // namespace tavrel::sim
