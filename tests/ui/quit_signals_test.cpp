// Quit signals of the window program: the first asks for an orderly quit, a second ends the
// process at once, but never while the final settings write is held. Each case runs in a child
// process of its own, since the handlers are process-wide and the end is an exit.
#include <gtest/gtest.h>

#include <QObject>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "app/quit_signals.h"
#include "ui_test_support.h"

namespace tavrel {
namespace {

using test::spinUntil;

class QuitSignalsDeathTest : public ::testing::Test {
protected:
    QuitSignalsDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitSignalsDeathTest, FirstAsksSecondExitsFromTheLoop) {
    EXPECT_EXIT(
        {
            QObject context;
            int quits = 0;
            routeQuitSignals(&context, [&] { ++quits; });
            std::raise(SIGINT);
            if (!spinUntil([&] { return quits == 1; })) std::_Exit(1);
            // The first signal only asked: the loop keeps going until the second. Nothing marks
            // "did not exit", so the loop runs for a margin a loaded machine still keeps.
            spinUntil([] { return false; }, std::chrono::milliseconds(500));
            std::fprintf(stderr, "asked %d\n", quits);
            std::raise(SIGTERM);
            spinUntil([] { return false; });
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "asked 1");
}

TEST_F(QuitSignalsDeathTest, AfterTheLoopTheSecondWaitsForTheWrite) {
    EXPECT_EXIT(
        {
            QObject context;
            int quits = 0;
            routeQuitSignals(&context, [&] { ++quits; });
            quitSignalsAfterLoop();
            {
                const auto hold = holdQuitSignals();
                std::raise(SIGINT);
                std::raise(SIGINT);
                // The exit must wait for the hold; give it a margin a loaded machine keeps.
                std::this_thread::sleep_for(std::chrono::seconds(1));
                std::fprintf(stderr, "written, quits %d\n", quits);
            }
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(128 + SIGINT), "written, quits 0");
}

// A second signal handed to the loop just as the loop returns is not lost.
TEST_F(QuitSignalsDeathTest, SecondAroundTheLoopEndIsNotLost) {
    EXPECT_EXIT(
        {
            QObject context;
            routeQuitSignals(&context, [] {});
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            quitSignalsAfterLoop();
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// A terminal that hangs up and the user signals a service manager may send ask for the same
// orderly quit; a write to a closed pipe or beyond the file size limit does not end the window.
TEST_F(QuitSignalsDeathTest, EveryStopSignalAsksAndWriteSignalsAreIgnored) {
    for (const int stop : {SIGHUP, SIGUSR1, SIGUSR2}) {
        SCOPED_TRACE(stop);
        EXPECT_EXIT(
            {
                QObject context;
                int quits = 0;
                routeQuitSignals(&context, [&] { ++quits; });
                std::raise(SIGPIPE);
                std::raise(SIGXFSZ);
                std::raise(stop);
                if (!spinUntil([&] { return quits == 1; })) std::_Exit(1);
                std::fprintf(stderr, "asked %d\n", quits);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "asked 1");
    }
}

}  // namespace
}  // namespace tavrel
