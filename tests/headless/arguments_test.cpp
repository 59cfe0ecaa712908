// The runner's command line.
#include <gtest/gtest.h>

#include <cstdlib>

#include "headless/runner.h"
#include "support/paths.h"

namespace tavrel::test {
namespace {

struct ArgumentsCase {
    std::vector<const char*> args;
    const char* environment;  // TAVREL_TIME_SCALE, or nullptr
    bool ok;
    const char* dir;  // nullptr: the executable's folder
    double scale;
};

TEST(RunnerArguments, Table) {
    const ArgumentsCase cases[] = {
        {{}, nullptr, true, nullptr, 1},
        {{"--dir", "/srv/tavrel"}, nullptr, true, "/srv/tavrel", 1},
        {{"--time-scale", "0.01", "--dir", "d"}, nullptr, true, "d", 0.01},
        {{}, "0.5", true, nullptr, 0.5},
        {{"--time-scale", "2"}, "0.5", true, nullptr, 2},
        {{"--time-scale", "-1"}, nullptr, false, nullptr, 0},
        {{"--time-scale", "x"}, nullptr, false, nullptr, 0},
        {{"--time-scale"}, nullptr, false, nullptr, 0},
        {{"--dir"}, nullptr, false, nullptr, 0},
        {{"extra"}, nullptr, false, nullptr, 0},
        {{}, "fast", false, nullptr, 0},
        // A sane range only: far below, the timers spin; far above, a logout takes months.
        {{"--time-scale", "0.0001"}, nullptr, true, nullptr, 0.0001},
        {{"--time-scale", "100"}, nullptr, true, nullptr, 100},
        {{"--time-scale", "1e-9"}, nullptr, false, nullptr, 0},
        {{"--time-scale", "1e6"}, nullptr, false, nullptr, 0},
        {{"--time-scale", "nan"}, nullptr, false, nullptr, 0},
        {{}, "1e-9", false, nullptr, 0},
        {{}, "1e6", false, nullptr, 0},
        {{"--accept-damaged", "--dir", "d"}, nullptr, true, "d", 1},
    };
    for (const auto& c : cases) {
        if (c.environment)
            ::setenv("TAVREL_TIME_SCALE", c.environment, 1);
        else
            ::unsetenv("TAVREL_TIME_SCALE");
        std::vector<const char*> argv = {"tavrel-headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunnerOptions options;
        std::string error;
        const bool ok = parseRunnerArguments(static_cast<int>(argv.size()), argv.data(), options, error);
        const std::string label = c.args.empty() ? std::string("(none)") : c.args.front();
        EXPECT_EQ(ok, c.ok) << label;
        if (!ok) {
            EXPECT_FALSE(error.empty()) << label;
            continue;
        }
        EXPECT_EQ(options.dir, c.dir ? std::filesystem::path(c.dir) : executableFolder()) << label;
        EXPECT_DOUBLE_EQ(options.timeScale, c.scale) << label;
    }
    ::unsetenv("TAVREL_TIME_SCALE");
}

TEST(RunnerArguments, FlagsAndTheConnectOverride) {
    ::unsetenv("TAVREL_TIME_SCALE");
    const char* saved = std::getenv("TAVREL_CONNECT_TO");
    const std::string previous = saved ? saved : "";
    const auto parse = [](std::vector<const char*> args, RunnerOptions& options, std::string& error) {
        args.insert(args.begin(), "tavrel-headless");
        return parseRunnerArguments(static_cast<int>(args.size()), args.data(), options, error);
    };
    RunnerOptions options;
    std::string error;
    ::unsetenv("TAVREL_CONNECT_TO");
    ASSERT_TRUE(parse({"--accept-damaged", "-h"}, options, error)) << error;
    EXPECT_TRUE(options.acceptDamaged);
    EXPECT_TRUE(options.help);
    EXPECT_FALSE(options.connectTo);

    ::setenv("TAVREL_CONNECT_TO", "127.0.0.1:8080", 1);
    ASSERT_TRUE(parse({}, options, error)) << error;
    ASSERT_TRUE(options.connectTo);
    EXPECT_EQ(options.connectTo->authority(), "127.0.0.1:8080");

    // Named as what it is, not left to look like a server that is down.
    ::setenv("TAVREL_CONNECT_TO", "localhost", 1);
    EXPECT_FALSE(parse({}, options, error));
    EXPECT_NE(error.find("TAVREL_CONNECT_TO"), std::string::npos) << error;

    if (saved)
        ::setenv("TAVREL_CONNECT_TO", previous.c_str(), 1);
    else
        ::unsetenv("TAVREL_CONNECT_TO");
}

}  // namespace
}  // namespace tavrel::test
