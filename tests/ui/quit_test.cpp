// A quit from outside the window (a signal) while the engine is idle, running or starting: the
// window logs out as 全部退出 does, waits for the engine without blocking, then closes.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <thread>
#include <vector>

#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/ui_ids.h"
#include "ui_test_support.h"

namespace tavrel {
namespace {

using test::FakeEngine;
using test::MessageRecorder;

// The engine is put into a state, then the window gets time to look at it.
struct Step {
    bool running;
    bool busy;
    int logouts;  // 全部退出 given so far
    bool closed;
    bool askAgain = false;  // a second quit request at this step
};

struct QuitCase {
    const char* name;
    std::vector<Step> steps;
};

const QuitCase kQuitCases[] = {
    {"idle closes at once", {{false, false, 0, true}}},
    {"running logs out, then closes when idle",
     {{true, true, 1, false}, {true, true, 1, false, true}, {false, true, 1, false}, {false, false, 1, true}}},
    {"starting waits for running, then logs out",
     {{false, true, 0, false}, {true, true, 1, false}, {false, true, 1, false}, {false, false, 1, true}}},
    {"a failed start closes without logout", {{false, true, 0, false}, {false, false, 0, true}}},
};

TEST(QuitWhenIdle, DoesWhatTheUserWould) {
    for (const QuitCase& c : kQuitCases) {
        SCOPED_TRACE(c.name);
        auto root = test::rootWithAccounts({u"a", u"b"});
        FakeEngine engine;
        CTavrelDlg dlg(*root);
        dlg.setEngine(&engine);
        MessageRecorder boxes;
        QSignalSpy closed(&dlg, &CTavrelDlg::closed);
        dlg.show();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            engine.isRunning = step.running;
            engine.isBusy = step.busy;
            if (i == 0 || step.askAgain) dlg.quitWhenIdle();
            // Either the window closes, or it has looked at the engine a few more times.
            const int seen = engine.looks.load();
            ASSERT_TRUE(test::spinUntil([&] { return closed.count() > 0 || engine.looks.load() >= seen + 6; }));
            EXPECT_EQ(engine.logouts, step.logouts);
            EXPECT_EQ(closed.count(), step.closed ? 1 : 0);
            EXPECT_EQ(dlg.isVisible(), !step.closed);
        }
        EXPECT_TRUE(boxes.messages.empty());
        EXPECT_EQ(engine.starts, 0);
    }
}

// As with the real engine: the logout runs on a thread of its own and writes the rows into the
// row store, which the window shows while the quit waits.
TEST(QuitWhenIdle, LogoutThreadReachesTheWindowWhileTheQuitWaits) {
    auto root = test::rootWithAccounts({u"a", u"b"});
    FakeEngine engine;
    RowStore rows;
    CTavrelDlg dlg(*root);
    dlg.host().attachRows(&rows);
    dlg.setEngine(&engine);
    MessageRecorder boxes;
    QSignalSpy closed(&dlg, &CTavrelDlg::closed);
    std::thread logout;
    engine.onLogout = [&] {
        logout = std::thread([&] {
            engine.isRunning = false;
            for (int row : {0, 1}) {
                rows.setCellText(row, ids::kColumnState, u"离线");
                rows.setCellText(row, ids::kColumnLog, u"退出江湖:完成");
            }
            engine.isBusy = false;
        });
    };
    rows.setCellText(0, ids::kColumnState, u"在线");
    dlg.show();
    engine.isRunning = true;
    engine.isBusy = true;
    dlg.quitWhenIdle();
    const bool done = test::spinUntil([&] { return closed.count() == 1; });
    logout.join();
    ASSERT_TRUE(done);
    dlg.drainHost();
    EXPECT_EQ(engine.logouts, 1);
    for (int row : {0, 1}) {
        EXPECT_EQ(dlg.accountList().itemText(row, ids::kColumnState), QStringLiteral("离线"));
        EXPECT_EQ(dlg.accountList().itemText(row, ids::kColumnLog), QStringLiteral("退出江湖:完成"));
    }
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(boxes.messages.empty());
}

}  // namespace
}  // namespace tavrel
