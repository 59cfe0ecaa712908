// The shipped systemd unit: a configuration error is not restarted for ever, files are private, the
// key folder is one the service user can write, and systemd-analyze finds nothing to say about it
// (verify) and rates its exposure (security) no worse than it was measured. The two checks with
// systemd-analyze skip, with the reason, where it is missing or cannot run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "in_process_command.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

// The exposure systemd 252 gave the unit (3.3 "OK"), times ten: security fails above it.
constexpr int kExposureThreshold = 33;
// The instance of /srv/tavrel/main, as `systemd-escape --path` names it.
constexpr const char* kInstance = "tavrel-headless@srv-tavrel-main.service";

// The unit's settings ("Key=value" lines, comments left out).
std::vector<std::string> settings(const std::string& unit) {
    std::vector<std::string> lines;
    std::istringstream in(unit);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#' && line.find('=') != std::string::npos) lines.push_back(line);
    return lines;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ServiceUnit, StopsRestartingOnAConfigurationErrorKeepsFilesPrivateAndCanWriteTheKey) {
    const std::vector<std::string> lines = settings(readPath(TAVREL_UNIT_FILE));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(has(lines, "Restart=on-failure"));
    EXPECT_TRUE(has(lines, "RestartPreventExitStatus=2"));
    EXPECT_TRUE(has(lines, "UMask=0077"));
    // %h is root's home in a system unit, whatever User= says.
    for (const std::string& line : lines) EXPECT_EQ(line.find("%h"), std::string::npos) << line;
    // The key folder is under the service user's home, which the README's recipe makes
    // /var/lib/tavrel: the state directory makes that writable.
    EXPECT_TRUE(has(lines, "StateDirectory=tavrel"));
    EXPECT_TRUE(has(lines, "User=tavrel"));
    const std::string readme = readPath(TAVREL_README_FILE);
    EXPECT_NE(readme.find("useradd --system --home-dir /var/lib/tavrel"), std::string::npos);
}

struct ShellRun {
    int status = -1;
    std::string output;  // stdout and stderr
};

ShellRun run(const std::string& command) {
    ShellRun r;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = ::pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A folder holding the unit as shipped, its program the one just built (verify checks that
// ExecStart names an executable), and a minimal unit that any working systemd-analyze verifies.
class ServiceUnitAnalysis : public ::testing::Test {
protected:
    void SetUp() override {
        if (run("command -v systemd-analyze").status != 0) GTEST_SKIP() << "systemd-analyze is not installed";
        char pattern[] = "/tmp/tavrel-unit-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        std::string unit = readPath(TAVREL_UNIT_FILE);
        const std::string shipped = "ExecStart=/usr/local/bin/tavrel-headless ";
        const std::size_t at = unit.find(shipped);
        ASSERT_NE(at, std::string::npos);
        unit.replace(at, shipped.size(), std::string("ExecStart=") + TAVREL_HEADLESS_PATH + " ");
        writePath(dir / "tavrel-headless@.service", unit);
        writePath(dir / "probe.service", "[Service]\nExecStart=/bin/sh -c true\n");
        const ShellRun probe = run("systemd-analyze verify --man=no " + (dir / "probe.service").string());
        if (probe.status != 0 || !probe.output.empty())
            GTEST_SKIP() << "systemd-analyze verify cannot run here: " << probe.output;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string instance() const { return (dir / kInstance).string(); }

    fs::path dir;
};

TEST_F(ServiceUnitAnalysis, VerifyFindsNothingToSay) {
    const ShellRun verify = run("systemd-analyze verify --man=no " + instance());
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
}

TEST_F(ServiceUnitAnalysis, SecurityRatesItsExposureNoWorseThanMeasured) {
    const ShellRun security = run(
        "systemd-analyze security --offline=yes --threshold=" + std::to_string(kExposureThreshold) + " " + instance());
    if (security.output.find("--offline") != std::string::npos &&
        security.output.find("nrecognized") != std::string::npos)
        GTEST_SKIP() << "this systemd-analyze rates no unit file offline: " << security.output;
    const std::string overall = "Overall exposure level for " + std::string(kInstance) + ": ";
    const std::size_t at = security.output.find(overall);
    ASSERT_NE(at, std::string::npos) << security.output;
    const std::string score = security.output.substr(at + overall.size(), 3);
    RecordProperty("exposure", score);
    std::printf("systemd-analyze security: exposure %s (at most %d.%d)\n", score.c_str(), kExposureThreshold / 10,
                kExposureThreshold % 10);
    EXPECT_EQ(security.status, 0) << security.output;
}

}  // namespace
}  // namespace tavrel::test
