// A runner that ends at once (a second stop signal) while it applies a control request: the
// client is answered with what the runner's files hold of the request, never left with an answer
// it cannot read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "headless/control_in_flight.h"
#include "headless/control_socket.h"

namespace tavrel::test {
namespace {

TEST(ControlInFlight, AnExitAnswersTheRequestWithWhatWasSaved) {
    char pattern[] = "/tmp/tavrel-inflight-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path socket = std::filesystem::path(pattern) / "TavrelData.jh.ctl";
    const struct {
        const char* what;
        bool saved;  // the handler saved before the exit
        bool ok;
        std::string text;
    } cases[] = {
        {"before the save", false, false, ControlInFlight::kEndedBeforeSave},
        {"after the save", true, true, std::string("added hero09 as row 3\n") + ControlInFlight::kEndedAfterSave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControlInFlight inFlight;
        std::promise<void> reached, release;
        std::shared_future<void> released = release.get_future().share();
        ControlServer server(
            [&](const ControlRequest&, const ControlPeer&) {
                if (c.saved) inFlight.saved("added hero09 as row 3\n");
                reached.set_value();
                // The engine still takes the change when the exit comes.
                released.wait();
                return ControlReply{.ok = true, .text = "the handler's own answer\n"};
            },
            inFlight);
        std::string error;
        ASSERT_TRUE(server.start(socket, error)) << error;
        ControlReply reply;
        ControlSend sent = ControlSend::failed;
        std::thread client([&] {
            sent =
                sendControlRequest(socket, {.command = "import", .body = "name,password,room,tasks\n"}, reply, error);
        });
        reached.get_future().wait();
        inFlight.answerBeforeExit();
        // What the process's end would do: the connection goes without the handler's answer.
        release.set_value();
        client.join();
        server.stop();
        EXPECT_EQ(sent, ControlSend::answered) << error;
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.text, c.text);
    }
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace tavrel::test
