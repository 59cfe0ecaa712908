// The engine's host on the main window: cells and colours from many threads, message boxes and
// the three timers.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "support/threads.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/ui_ids.h"
#include "ui_test_support.h"

namespace tavrel {
namespace {

using test::MessageRecorder;
using test::rootWithAccounts;
using test::spinUntil;

constexpr int kWorkers = 8;
constexpr int kRounds = 150;

std::vector<std::u16string> names(int n) {
    std::vector<std::u16string> out;
    for (int i = 0; i < n; ++i) out.push_back(u"acc" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    return out;
}

std::u16string roundText(int worker, int round) {
    return u"w" + std::u16string(1, static_cast<char16_t>(u'0' + worker)) + u" r" +
           QString::number(round).toStdU16String();
}

// Each worker writes its own row: every round the 时间 and 日志 cells and the row colour; the
// last round leaves the row online.
struct Workers {
    explicit Workers(EngineHost& host) {
        for (int w = 0; w < kWorkers; ++w) {
            threads.emplace_back([this, &host, w] {
                for (int r = 0; r < kRounds; ++r) {
                    host.setCellText(w, ids::kColumnTime, roundText(w, r));
                    host.setCellText(w, ids::kColumnLog, roundText(w, r));
                    host.setRowColor(w, r % 2 ? kOnlineColor : kDroppedColor);
                    calls.fetch_add(3);
                }
                done.fetch_add(1);
            });
        }
    }
    ~Workers() {
        for (std::thread& t : threads) t.join();
    }
    std::atomic<int> calls{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
};

void expectFinalState(const CTavrelDlg& dlg) {
    for (int w = 0; w < kWorkers; ++w) {
        const QString last = QString::fromStdU16String(roundText(w, kRounds - 1));
        EXPECT_EQ(dlg.accountList().itemText(w, ids::kColumnTime), last);
        EXPECT_EQ(dlg.accountList().itemText(w, ids::kColumnLog), last);
        EXPECT_EQ(dlg.accountList().rowColor(w), kOnlineColor);
    }
    EXPECT_EQ(dlg.accountList().rowColorEntries(), static_cast<std::size_t>(kWorkers));
}

TEST(WindowHost, EightWorkersWriteWhileTheWindowRuns) {
    auto root = rootWithAccounts(names(kWorkers));
    CTavrelDlg dlg(*root);
    dlg.show();
    // The window's own thread writes too; it must not wait for itself.
    dlg.host().setCellText(0, ids::kColumnState, u"在线");
    Workers workers(dlg.host());
    ASSERT_TRUE(spinUntil([&] { return workers.done.load() == kWorkers; }));
    EXPECT_EQ(workers.calls.load(), kWorkers * kRounds * 3);
    expectFinalState(dlg);
    EXPECT_EQ(dlg.accountList().itemText(0, ids::kColumnState), QStringLiteral("在线"));
}

TEST(WindowHost, WorkersGoOnWhileAModalBoxShows) {
    auto root = rootWithAccounts(names(kWorkers));
    CTavrelDlg dlg(*root);
    dlg.show();
    std::atomic<bool> messageReturned{false};
    std::unique_ptr<Workers> workers;
    // Once the engine's message box is up, start the writers; close the box when they are done.
    QTimer poll;
    bool closedByDeadline = false;
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (!workers) workers = std::make_unique<Workers>(dlg.host());
        const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
        if (workers->done.load() == kWorkers || late) {
            closedByDeadline = late;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) box->done(0);
        }
    });
    poll.start(5);
    std::thread engineThread([&] {
        dlg.host().showMessage(u"连接服务器失败");
        messageReturned = true;
    });
    ASSERT_TRUE(spinUntil([&] { return messageReturned.load(); }, std::chrono::seconds(90)));
    engineThread.join();
    poll.stop();
    EXPECT_FALSE(closedByDeadline);
    ASSERT_TRUE(workers);
    EXPECT_EQ(workers->done.load(), kWorkers);
    expectFinalState(dlg);
}

TEST(WindowHost, MessagesAndControlsFromAWorker) {
    auto root = rootWithAccounts({u"a"});
    CTavrelDlg dlg(*root);
    MessageRecorder boxes;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        dlg.host().enableControl(ids::kLogoutAll, true);
        dlg.host().enableControl(ids::kLoginAll, false);
        dlg.host().showMessage(u"请先设置登陆页面！");
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(dlg.button(ids::kLogoutAll)->isEnabled());
    EXPECT_FALSE(dlg.button(ids::kLoginAll)->isEnabled());
    ASSERT_EQ(boxes.messages.size(), 1u);
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("请先设置登陆页面！"));
    EXPECT_EQ(dlg.host().rowCount(), 1);
}

TEST(WindowHost, TimersArmedFromAWorkerTickOffTheWindowThread) {
    auto root = rootWithAccounts({u"a"});
    CTavrelDlg dlg(*root);
    EngineHost& host = dlg.host();
    std::mutex mutex;
    std::set<int> seen;
    std::atomic<int> ticks{0};
    std::atomic<int> onWindowThread{0};
    const std::thread::id windowThread = std::this_thread::get_id();
    host.setTimerHandler([&](int id) {
        if (std::this_thread::get_id() == windowThread) onWindowThread.fetch_add(1);
        std::lock_guard lock(mutex);
        seen.insert(id);
        ticks.fetch_add(1);
    });
    std::thread arming([&] {
        host.armTimer(ids::kPassTimer, 5);
        host.armTimer(ids::kCoinTimer, 5);
    });
    arming.join();
    ASSERT_TRUE(spinUntil([&] { return ticks.load() >= 6; }));
    EXPECT_EQ(onWindowThread.load(), 0);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(seen, (std::set<int>{ids::kCoinTimer, ids::kPassTimer}));
    }

    std::thread killing([&] {
        host.killTimer(ids::kPassTimer);
        host.killTimer(ids::kCoinTimer);
    });
    killing.join();
    ASSERT_TRUE(waitForThreads(std::chrono::seconds(30)));
    const int afterKill = ticks.load();
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    ASSERT_TRUE(waitForThreads(std::chrono::seconds(30)));
    EXPECT_EQ(ticks.load(), afterKill);
    host.setTimerHandler(nullptr);
}

TEST(WindowHost, DetachedHostIgnoresLaterCalls) {
    auto root = rootWithAccounts({u"a"});
    CTavrelDlg dlg(*root);
    dlg.detachHost();
    std::thread worker([&] {
        dlg.host().setCellText(0, ids::kColumnLog, u"late");
        dlg.host().showMessage(u"late");
    });
    worker.join();  // returns without the window's thread serving it
    EXPECT_EQ(dlg.accountList().itemText(0, ids::kColumnLog), QString());
}

}  // namespace
}  // namespace tavrel
