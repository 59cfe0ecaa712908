// The engine's host on the main window: the list, the buttons and the message boxes follow the
// engine's row store, and writers never wait for the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <atomic>
#include <thread>

#include "engine/row_store.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/window_host.h"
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
    explicit Workers(RowStore& rows) {
        for (int w = 0; w < kWorkers; ++w) {
            threads.emplace_back([this, &rows, w] {
                for (int r = 0; r < kRounds; ++r) {
                    rows.setCellText(w, ids::kColumnTime, roundText(w, r));
                    rows.setCellText(w, ids::kColumnLog, roundText(w, r));
                    rows.setRowColor(w, r % 2 ? kOnlineColor : kDroppedColor);
                    calls.fetch_add(3);
                }
                done.fetch_add(1);
            });
        }
    }
    ~Workers() { join(); }
    void join() {
        for (std::thread& t : threads)
            if (t.joinable()) t.join();
    }
    std::atomic<int> calls{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
};

bool finalStateShown(const CTavrelDlg& dlg) {
    for (int w = 0; w < kWorkers; ++w) {
        const QString last = QString::fromStdU16String(roundText(w, kRounds - 1));
        if (dlg.accountList().itemText(w, ids::kColumnTime) != last ||
            dlg.accountList().itemText(w, ids::kColumnLog) != last || dlg.accountList().rowColor(w) != kOnlineColor)
            return false;
    }
    return dlg.accountList().rowColorEntries() == static_cast<std::size_t>(kWorkers);
}

// The window's thread does not turn its event loop at all while the workers write: they finish
// anyway, and the window shows the latest values once it looks.
TEST(WindowHost, WorkersNeverWaitForTheWindow) {
    auto root = rootWithAccounts(names(kWorkers));
    RowStore rows;
    CTavrelDlg dlg(*root);
    dlg.host().attachRows(&rows);
    dlg.show();
    rows.setCellText(0, ids::kColumnState, u"在线");
    {
        Workers workers(rows);
        workers.join();  // blocks this (the window's) thread: a writer waiting for it would hang here
        EXPECT_EQ(workers.calls.load(), kWorkers * kRounds * 3);
    }
    ASSERT_TRUE(spinUntil([&] { return finalStateShown(dlg); }));
    EXPECT_EQ(dlg.accountList().itemText(0, ids::kColumnState), QStringLiteral("在线"));
}

// Many writes of one cell between two looks reach the list as one change.
TEST(WindowHost, RepeatedWritesOfACellCoalesce) {
    auto root = rootWithAccounts({u"a"});
    RowStore rows;
    CTavrelDlg dlg(*root);
    dlg.host().attachRows(&rows);
    QSignalSpy changed(dlg.accountList().model(), &QAbstractItemModel::dataChanged);
    for (int r = 0; r < 1000; ++r) rows.setCellText(0, ids::kColumnLog, roundText(0, r));
    dlg.drainHost();
    EXPECT_EQ(dlg.accountList().itemText(0, ids::kColumnLog), QString::fromStdU16String(roundText(0, 999)));
    EXPECT_LE(changed.count(), 2);
}

// While an engine message waits for the user, the list goes on following the store.
TEST(WindowHost, TheListFollowsWhileAModalBoxShows) {
    auto root = rootWithAccounts(names(kWorkers));
    RowStore rows;
    CTavrelDlg dlg(*root);
    dlg.host().attachRows(&rows);
    dlg.show();
    std::unique_ptr<Workers> workers;
    QTimer poll;
    bool closedByDeadline = false;
    bool closed = false;
    const auto start = std::chrono::steady_clock::now();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (!workers) workers = std::make_unique<Workers>(rows);
        const bool late = std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
        if ((workers->done.load() == kWorkers && finalStateShown(dlg)) || late) {
            closedByDeadline = late;
            closed = true;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) box->done(0);
        }
    });
    poll.start(5);
    rows.showMessage(u"连接服务器失败");
    ASSERT_TRUE(spinUntil([&] { return closed; }, std::chrono::seconds(90)));
    poll.stop();
    EXPECT_FALSE(closedByDeadline);
    ASSERT_TRUE(workers);
    workers->join();
    EXPECT_TRUE(finalStateShown(dlg));
}

TEST(WindowHost, MessagesAndControlsFromAWorker) {
    auto root = rootWithAccounts({u"a"});
    RowStore rows;
    CTavrelDlg dlg(*root);
    dlg.host().attachRows(&rows);
    MessageRecorder boxes;
    std::thread worker([&] {
        rows.enableControl(ids::kLogoutAll, true);
        rows.enableControl(ids::kLoginAll, false);
        rows.showMessage(u"请先设置登陆页面！");
        rows.showMessage(u"第二条");
    });
    worker.join();  // returned without the window's thread serving it
    ASSERT_TRUE(spinUntil([&] { return boxes.messages.size() == 2; }));
    EXPECT_TRUE(dlg.button(ids::kLogoutAll)->isEnabled());
    EXPECT_FALSE(dlg.button(ids::kLoginAll)->isEnabled());
    EXPECT_EQ(boxes.messages[0].text, QStringLiteral("请先设置登陆页面！"));
    EXPECT_EQ(boxes.messages[1].text, QStringLiteral("第二条"));
    EXPECT_EQ(dlg.host().rowCount(), 1);
}

TEST(WindowHost, DetachedHostIgnoresLaterWrites) {
    auto root = rootWithAccounts({u"a"});
    RowStore rows;
    CTavrelDlg dlg(*root);
    dlg.host().attachRows(&rows);
    MessageRecorder boxes;
    dlg.detachHost();
    std::thread worker([&] {
        rows.setCellText(0, ids::kColumnLog, u"late");
        rows.showMessage(u"late");
    });
    worker.join();
    spinUntil([] { return false; }, std::chrono::milliseconds(3 * WindowHost::kDrainMilliseconds));
    dlg.drainHost();
    EXPECT_EQ(dlg.accountList().itemText(0, ids::kColumnLog), QString());
    EXPECT_TRUE(boxes.messages.empty());
    // The store keeps the latest values all the same (tooltips and the status endpoint read them).
    EXPECT_EQ(rows.cell(0, ids::kColumnLog), u"late");
}

}  // namespace
}  // namespace tavrel
