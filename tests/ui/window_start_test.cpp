// 全部登陆 from the window: the start reads the login page off the window's thread, the title says
// so meanwhile, and a failed start shows its message and gives the buttons back when it ends.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "engine/control_ids.h"
#include "engine/engine.h"
#include "log/operation_log.h"
#include "sim/sim_fixture.h"
#include "ui/tavrel_dlg.h"
#include "ui_test_support.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;

class WindowStart : public sim::SimulatorTest {};

TEST_F(WindowStart, TheWindowTurnsWhileTheLoginPageTrickles) {
    char pattern[] = "/tmp/tavrel-window-start-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    auto root = test::rootWithAccounts({u"hero01"});
    root->settingsFolder = folder;
    root->parameter.loginPage = u"http://game.example.com/index.asp";
    root->flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
    // One byte every 20 ms: the page never completes before the exchange's deadline.
    sim().setFault("index.asp", {.kind = sim::FaultKind::Trickle, .trickleEvery = 20ms});
    test::MessageRecorder boxes;
    OperationLog log(folder);
    {
        CTavrelDlg dlg(*root);
        EngineOptions options;
        options.connectTo = ConnectOverride{"127.0.0.1", std::to_string(port())};
        options.timeouts.wholeExchange = 1500ms;
        options.manualTimers = true;
        options.saveSettingsAtStart = false;
        Engine engine(*root, dlg.host(), log, options);
        dlg.setEngine(&engine);
        dlg.show();
        const QString title = dlg.windowTitle();

        // Turns of the window's event loop while the start is under way.
        int turns = 0;
        bool titleSaidSo = false;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] {
            if (!engine.starting()) return;
            ++turns;
            titleSaidSo = titleSaidSo || dlg.windowTitle().endsWith(QStringLiteral("正在连接..."));
        });
        turn.start(10);
        dlg.button(ids::kLoginAll)->click();
        // The click returned at once, long before the page could have come.
        EXPECT_TRUE(engine.starting());
        ASSERT_TRUE(test::spinUntil([&] { return !engine.busy() && boxes.messages.size() == 1; }, 60s));
        turn.stop();
        EXPECT_GE(turns, 5);
        EXPECT_TRUE(titleSaidSo);
        EXPECT_EQ(boxes.messages[0].text, QStringLiteral("连接服务器失败，程序终止！"));
        test::spinUntil([&] { return dlg.windowTitle() == title; }, 5s);
        EXPECT_EQ(dlg.windowTitle(), title);
        for (const int id : {ids::kLoginAll, ids::kIdleSettings, ids::kTaskSettings})
            EXPECT_TRUE(dlg.button(id)->isEnabled()) << id;
        EXPECT_FALSE(dlg.button(ids::kLogoutAll)->isEnabled());
        dlg.detachHost();
        dlg.setEngine(nullptr);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace tavrel
