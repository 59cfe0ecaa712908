// The object the window uses: one run at a time off the caller's thread, cancelling, and the
// browsers it opened kept until they quit or it goes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "browser/browser_opener.h"
#include "browser_test_support.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs BrowserOpener against the fake browser and checks its life cycle from outside. Each run's
// callback fulfils a promise, and the test waits on its future before it looks at the opener's
// state. The record files supply the browser's process id and show whether it saw its pipe close;
// the process group and the profiles in the temporary folder show what is left. A run gets its own
// record file, so two browsers can be told apart.
class OpenerTest : public ::testing::Test {
protected:
    HandOverRequest request(const std::filesystem::path& record, const std::string& options = "") const {
        return {.browserPath = test::fakeBrowser(record, options),
                .chatRoomPage = "http://game.tavrel.test/chat/jhlt.asp",
                .cookie = "ASPSESSIONIDQQ=ABCDEF",
                .gameHost = "game.tavrel.test"};
    }
    // Gives -1 while no start line is on file, so a test that needs the process must first wait
    // for a positive value.
    static pid_t startedPid(const std::filesystem::path& record) {
        for (const json& line : test::readRecord(record))
            if (line.contains("pid")) return line["pid"].get<pid_t>();
        return -1;
    }
    // The fake browser writes this line only when its read of the pipe ends, so it tells a quit
    // through the closed pipe from a plain kill.
    static bool pipeClosedSeen(const std::filesystem::path& record) {
        for (const json& line : test::readRecord(record))
            if (line.contains("pipe closed")) return true;
        return false;
    }

    test::TempFolder temp_;
    // startUp is not named here and keeps its default from HandOverLimits.
    const HandOverLimits limits_{.findPage = 20s, .document = 10s, .loads = 10s, .answer = 10s, .endGrace = 2s};
};

TEST_F(OpenerTest, OneRunAtATimeAndOpenedBrowsersEndWithTheOpener) {
    const auto first = temp_.path() / "first.jsonl";
    const auto second = temp_.path() / "second.jsonl";
    pid_t pids[2] = {-1, -1};
    {
        // The inner block ends the opener's life, so the checks after it see what its destructor
        // did.
        BrowserOpener opener(limits_);
        std::promise<HandOverOutcome> done;
        // The first load takes a while, so the second request finds the run under way.
        ASSERT_TRUE(
            opener.open(request(first, "--load-ms=300"), [&](const HandOverResult& r) { done.set_value(r.outcome); }));
        EXPECT_TRUE(opener.running());
        // A refused request must return false and also leave its callback uncalled; a call would
        // fail the test.
        EXPECT_FALSE(opener.open(request(second), [](const HandOverResult&) { ADD_FAILURE() << "second run"; }));
        EXPECT_EQ(done.get_future().get(), HandOverOutcome::Opened);
        // The reported result is not taken as proof that the run is over, so running() is polled.
        ASSERT_TRUE(test::eventually([&] { return !opener.running(); }));
        EXPECT_EQ(opener.openBrowsers(), 1u);

        std::promise<HandOverOutcome> again;
        ASSERT_TRUE(opener.open(request(second), [&](const HandOverResult& r) { again.set_value(r.outcome); }));
        EXPECT_EQ(again.get_future().get(), HandOverOutcome::Opened);
        ASSERT_TRUE(test::eventually([&] { return !opener.running(); }));
        EXPECT_EQ(opener.openBrowsers(), 2u);
        // Read while the browsers are alive, so the same ids can be looked up again once the
        // opener is gone.
        pids[0] = startedPid(first);
        pids[1] = startedPid(second);
        EXPECT_EQ(temp_.profiles().size(), 2u);
        for (pid_t pid : pids) EXPECT_FALSE(test::processesInGroup(pid).empty());
    }
    // Gone with the opener: the pipe closed (the browser quits), processes and profiles gone.
    EXPECT_TRUE(pipeClosedSeen(first));
    EXPECT_TRUE(pipeClosedSeen(second));
    // Checked without waiting: the destructor must have ended the processes before it returned.
    for (pid_t pid : pids) EXPECT_TRUE(test::processesInGroup(pid).empty());
    EXPECT_TRUE(temp_.profiles().empty());
}

TEST_F(OpenerTest, ABrowserTheUserClosesIsTidiedUp) {
    const auto record = temp_.path() / "record.jsonl";
    BrowserOpener opener(limits_);
    std::promise<HandOverOutcome> done;
    // The 100 ms start at the detach command, the hand-over's last step, so the run can still
    // report Opened before the browser quits.
    ASSERT_TRUE(opener.open(request(record, "--exit-after-ms=100"),
                            [&](const HandOverResult& r) { done.set_value(r.outcome); }));
    EXPECT_EQ(done.get_future().get(), HandOverOutcome::Opened);
    const pid_t pid = startedPid(record);
    // The test only polls here and asks for no tidying, so the opener has to notice the exit by
    // itself. Count and profile are polled together, as they need not change at the same moment.
    ASSERT_TRUE(test::eventually([&] { return opener.openBrowsers() == 0 && temp_.profiles().empty(); }));
    EXPECT_TRUE(test::processesInGroup(pid).empty());
}

TEST_F(OpenerTest, CancelEndsARunAtOnce) {
    const auto record = temp_.path() / "record.jsonl";
    // With 60 s to find a page, a silent browser cannot run into the limit during the test; only
    // cancel() can end the run in time. The 5 s bound below leaves room for the 2 s grace that a
    // browser deaf to SIGTERM may use up.
    const HandOverLimits slow{.findPage = 60s, .endGrace = 2s};
    BrowserOpener opener(slow);
    std::promise<HandOverOutcome> done;
    ASSERT_TRUE(opener.open(request(record, "--silent --ignore-term"),
                            [&](const HandOverResult& r) { done.set_value(r.outcome); }));
    // Makes sure cancel() meets a started browser and not a run that has yet to launch one.
    ASSERT_TRUE(test::eventually([&] { return startedPid(record) > 0; }));
    const pid_t pid = startedPid(record);
    const auto before = std::chrono::steady_clock::now();
    opener.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    // Not polled: the run must be over when cancel() returns.
    EXPECT_FALSE(opener.running());
    EXPECT_EQ(done.get_future().get(), HandOverOutcome::Cancelled);
    EXPECT_TRUE(test::processesInGroup(pid).empty());
    EXPECT_TRUE(temp_.profiles().empty());
    EXPECT_EQ(opener.openBrowsers(), 0u);

    // A cancel with nothing under way does not spoil the next run.
    opener.cancel();
    // A promise can be fulfilled only once, so the next run needs its own.
    std::promise<HandOverOutcome> next;
    ASSERT_TRUE(
        opener.open(request(temp_.path() / "next.jsonl"), [&](const HandOverResult& r) { next.set_value(r.outcome); }));
    EXPECT_EQ(next.get_future().get(), HandOverOutcome::Opened);
}

TEST_F(OpenerTest, FailedRunReportsAndKeepsNothing) {
    BrowserOpener opener(limits_);
    HandOverRequest missing = request(temp_.path() / "m.jsonl");
    missing.browserPath = "/nonexistent/browser";
    std::promise<std::string> step;
    ASSERT_TRUE(opener.open(missing, [&](const HandOverResult& r) {
        // Any other outcome still fulfils the promise, so the comparison fails with a readable
        // text instead of the test hanging.
        step.set_value(r.outcome == HandOverOutcome::Failed ? r.step : "not failed");
    }));
    EXPECT_EQ(step.get_future().get(), "start");
    ASSERT_TRUE(test::eventually([&] { return !opener.running(); }));
    EXPECT_EQ(opener.openBrowsers(), 0u);
}

}  // namespace
}  // namespace tavrel
