// The main window's hand-over: what it hands to the browser, the failure message, one run at a
// time, and a close that cancels the run.
#include <gtest/gtest.h>

#include <QTest>
#include <unistd.h>

#include "browser_test_support.h"
#include "support/utf.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/ui_ids.h"
#include "ui/ui_test_support.h"

namespace tavrel {
namespace {

using nlohmann::json;

// Tests the browser command through the dialog itself, with a fake engine and the fake browser
// behind it. Window ties account data, engine and dialog together and selects an account, so a
// test only has to run the command. The run goes on in the background; tests wait for the command
// to be enabled again, for a message or for the fake browser's record. They then check the
// recorded commands, the messages in boxes_, the processes and the profiles.
struct Window {
    // The account selected in the list is number 1, the same number the engine reports as online.
    // Tests that need another page overwrite chatRoomPage before they run the command.
    explicit Window(const std::string& browserPath) : root(test::rootWithAccounts({u"a", u"b"})), dlg(*root) {
        root->parameter.browserPath = fromUtf8(browserPath);
        root->parameter.chatRoomPage = u"http://game.tavrel.test/chat/jhlt.asp";
        engine.online = {1};
        dlg.setEngine(&engine);
        dlg.accountList().selectItem(1);
    }
    // The order matters: dlg is built from *root and is given a pointer to engine. Members are
    // destroyed in reverse, so dlg goes first, while both still exist.
    std::unique_ptr<CTavrelData> root;
    test::FakeEngine engine;
    CTavrelDlg dlg;
};

class BrowserWindowTest : public ::testing::Test {
protected:
    std::filesystem::path record() const { return temp_.path() / "record.jsonl"; }
    pid_t startedPid() const {
        for (const json& line : test::readRecord(record()))
            if (line.contains("pid")) return line["pid"].get<pid_t>();
        return -1;
    }
    test::TempFolder temp_;
    test::MessageRecorder boxes_;
};

TEST_F(BrowserWindowTest, HandsTheMarkedAccountsSessionToTheBrowser) {
    // Declared outside the block so that the process can still be looked up after the window is
    // gone.
    pid_t pid = -1;
    {
        Window w(test::fakeBrowser(record()));
        w.dlg.runCommand(ids::kCmdOpenInBrowser);
        // The command is disabled during a run, so its being enabled again marks the end of the
        // run.
        ASSERT_TRUE(test::spinUntil([&] { return w.dlg.commandEnabled(ids::kCmdOpenInBrowser); }));
        std::vector<json> commands = test::recordedCommands(record());
        std::map<std::string, json> byMethod;
        // A later command of the same method replaces the earlier one, so the map holds the last
        // parameters sent for each method.
        for (const json& c : commands) byMethod[c["method"]] = c["params"];
        EXPECT_EQ(
            byMethod["Network.setCookie"],
            (json{{"name", "ASPSESSIONIDX"}, {"value", "FAKE"}, {"url", "http://game.tavrel.test/"}, {"path", "/"}}));
        EXPECT_EQ(byMethod["Page.navigate"]["url"], "http://game.tavrel.test/chat/jhlt.asp");
        // count() is used because operator[] would add the missing key.
        EXPECT_TRUE(byMethod.count("Page.bringToFront"));
        pid = startedPid();
        EXPECT_FALSE(test::processesInGroup(pid).empty());
        // Lets queued events run first, so that a message still on its way would be caught by the
        // next check.
        QCoreApplication::processEvents();
        EXPECT_TRUE(boxes_.messages.empty());
    }
    // The program's end takes the browser and its profile with it.
    EXPECT_TRUE(test::processesInGroup(pid).empty());
    EXPECT_TRUE(temp_.profiles().empty());
}

TEST_F(BrowserWindowTest, FailureShowsTheOneMessage) {
    for (const char* chatRoomPage : {"http://game.tavrel.test/chat/jhlt.asp", "file:///etc/passwd"}) {
        boxes_.messages.clear();
        // Each page is paired with a browser path so that just one thing is wrong: the http page
        // gets a program that does not exist, the file page a working fake browser.
        Window w(std::string(chatRoomPage).rfind("http", 0) == 0 ? "/nonexistent/browser"
                                                                 : test::fakeBrowser(record()));
        w.root->parameter.chatRoomPage = fromUtf8(chatRoomPage);
        w.dlg.runCommand(ids::kCmdOpenInBrowser);
        ASSERT_TRUE(test::spinUntil([&] { return !boxes_.messages.empty(); }));
        ASSERT_EQ(boxes_.messages.size(), 1u);
        EXPECT_EQ(boxes_.messages[0].kind, MessageKind::Information);
        EXPECT_EQ(boxes_.messages[0].text, QStringLiteral("浏览器打开失败！"));
        // For the file page this shows that the page was refused before the working browser was
        // started.
        EXPECT_TRUE(test::readRecord(record()).empty()) << chatRoomPage;
    }
}

TEST_F(BrowserWindowTest, OneRunAtATimeAndCloseCancelsIt) {
    // A silent browser keeps the run under way, which leaves time for the double click and the
    // close.
    Window w(test::fakeBrowser(record(), "--silent"));
    w.dlg.show();
    w.dlg.runCommand(ids::kCmdOpenInBrowser);
    ASSERT_TRUE(test::eventually([&] { return startedPid() > 0; }));
    const pid_t pid = startedPid();
    EXPECT_FALSE(w.dlg.commandEnabled(ids::kCmdOpenInBrowser));
    // A double click meanwhile starts nothing.
    CMyListCtrl& list = w.dlg.accountList();
    // visualRect gives viewport coordinates, so the click is sent to the viewport and not to the
    // list widget.
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(1, 2)).center());
    int starts = 0;
    // Each fake browser appends one start line to the same file, so a second process would raise
    // the count to 2.
    for (const json& line : test::readRecord(record())) starts += line.contains("started") ? 1 : 0;
    EXPECT_EQ(starts, 1);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.dlg.close());
    // 3 s is less than the start-up and page limits together, so a close that merely waited for
    // the run to give up would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(test::processesInGroup(pid).empty());
    EXPECT_TRUE(temp_.profiles().empty());
    // A cancelled run must not show the failure message, not even through an event still in the
    // queue.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes_.messages.empty());
}

// The program's own limits: a program that never speaks the protocol is given up after the
// start-up and page limits (about 5 s), ended, and its profile removed.
TEST_F(BrowserWindowTest, ProgramThatNeverSpeaksGivesTheMessageAfterAboutFiveSeconds) {
    // The hand-over's own options follow the program's words and end up as the shell's $0, $1...
    Window w("/bin/sh -c 'sleep 30'");
    const auto before = std::chrono::steady_clock::now();
    w.dlg.runCommand(ids::kCmdOpenInBrowser);
    std::vector<pid_t> children;
    // The shell writes no record, so its process is found as the only child of the test program.
    // The lambda keeps the list for the group check below.
    ASSERT_TRUE(test::eventually([&] { return (children = test::childProcesses(::getpid())).size() == 1; }))
        << children.size();
    EXPECT_EQ(temp_.profiles().size(), 1u);
    ASSERT_TRUE(test::spinUntil([&] { return !boxes_.messages.empty(); }));
    // A lower bound only: giving up sooner than 5.3 s would mean that the limits were not used in
    // full.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(5300));
    EXPECT_EQ(boxes_.messages[0].text, QStringLiteral("浏览器打开失败！"));
    // The whole group is checked, because the shell may have started sleep as a process of its
    // own.
    EXPECT_TRUE(test::processesInGroup(children[0]).empty());
    EXPECT_TRUE(test::childProcesses(::getpid()).empty());
    EXPECT_TRUE(temp_.profiles().empty());
}

}  // namespace
}  // namespace tavrel
