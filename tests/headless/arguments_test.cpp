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
    const char* dir;          // nullptr: the executable's folder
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
    };
    for (const auto& c : cases) {
        if (c.environment) ::setenv("TAVREL_TIME_SCALE", c.environment, 1);
        else ::unsetenv("TAVREL_TIME_SCALE");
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

}  // namespace
}  // namespace tavrel::test
