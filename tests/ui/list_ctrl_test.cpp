// The shared list control: columns, tooltips, row colours, marked row and click rules.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPointingDevice>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "engine/presence.h"
#include "support/utf.h"
#include "ui_test_support.h"
#include "ui/my_list_ctrl.h"
#include "ui/ui_ids.h"

namespace tavrel {
namespace {

using test::rootWithAccounts;

// An account list as the main window builds it, over the given accounts.
std::unique_ptr<CMyListCtrl> accountList(const CTavrelData& root) {
    // Columns are addressed by insertion order, which the ids::kColumn constants rely on: 账号 is
    // the third one inserted, so its index is 2.
    auto list = std::make_unique<CMyListCtrl>(ids::kAccountList);
    list->insertColumn(QString(), Qt::AlignHCenter, 0);
    list->insertColumn(QStringLiteral("状态"), Qt::AlignHCenter, 39);
    list->insertColumn(QStringLiteral("账号"), Qt::AlignHCenter, 106);
    list->insertColumn(QStringLiteral("操作时间"), Qt::AlignHCenter, 75);
    list->insertColumn(QStringLiteral("操作日志"), Qt::AlignHCenter, 256);
    // The list is handed a pointer into root, so root has to outlive the list. The tests declare
    // root first for that reason.
    list->setAccounts(&root.accounts);
    for (const CAcc& account : root.accounts) {
        // Inserting at itemCount() appends, which keeps row n on account n.
        const int row = list->insertItem(list->itemCount(), QString());
        list->setItemText(row, ids::kColumnName, QString::fromStdU16String(account.name));
    }
    // The column widths add up to 476, so 520 leaves every cell in view, and a height of 300
    // leaves blank space below a handful of rows for emptyArea.
    list->resize(520, 300);
    list->show();
    return list;
}

void sendMouse(CMyListCtrl& list, QEvent::Type type, Qt::MouseButton button, QPoint pos) {
    // These are the buttons held down after the event: none after a release or during a plain
    // move, the given one on a press.
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ? Qt::NoButton : button;
    QMouseEvent event(type, pos, list.viewport()->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                      buttons, Qt::NoModifier);
    // Delivered to the viewport, where item views take their mouse input, and handled before the
    // call returns, so results can be checked directly afterwards.
    QApplication::sendEvent(list.viewport(), &event);
}

QPoint cellCenter(const CMyListCtrl& list, int row, int column) {
    // In viewport coordinates, as sendMouse expects. The list must be shown and the cell visible
    // for the rectangle to be usable.
    return list.visualRect(list.model()->index(row, column)).center();
}

// Five pixels above the lower edge, which is blank only as long as the rows do not fill the
// viewport.
QPoint emptyArea(const CMyListCtrl& list) { return {20, list.viewport()->height() - 5}; }

TEST(WrapTipText, BreaksIntoPiecesOf96) {
    struct Case {
        int length;
        std::vector<int> lines;
    };
    // 200 splits into 96 + 96 + 8. An exact multiple such as 192 gives two pieces and no empty
    // third one. Length 0 still counts as one line, because splitting an empty string returns a
    // single empty piece.
    const Case cases[] = {{200, {96, 96, 8}}, {96, {96}}, {97, {96, 1}}, {192, {96, 96}}, {5, {5}}, {0, {0}}};
    for (const Case& c : cases) {
        const QString wrapped = wrapTipText(QString(c.length, QChar(u'长')));
        const QStringList lines = wrapped.split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), static_cast<qsizetype>(c.lines.size())) << c.length;
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[static_cast<qsizetype>(i)].size(), c.lines[i]);
        // The break stands between pieces, never after the last one.
        EXPECT_FALSE(wrapped.endsWith(QStringLiteral("\r\n")));
    }
}

TEST(MyListCtrl, ColumnsOfTheAccountList) {
    auto root = rootWithAccounts({u"甲", u"乙"});
    auto list = accountList(*root);
    // Checks the model's consistency in the background. In Warning mode a violation is logged and
    // does not fail the test.
    QAbstractItemModelTester tester(list->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    const int widths[] = {0, 39, 106, 75, 256};
    const char16_t* headers[] = {u"", u"状态", u"账号", u"操作时间", u"操作日志"};
    ASSERT_EQ(list->model()->columnCount(), 5);
    EXPECT_TRUE(list->isColumnHidden(0));
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), QString::fromUtf16(headers[c]));
        // Column 0 is hidden, which is asserted above, so its width is not compared.
        if (c > 0) {
            EXPECT_EQ(list->columnWidth(c), widths[c]) << c;
        }
        // Masked because the role's value may carry vertical flags as well.
        EXPECT_EQ(list->model()->index(0, c).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHorizontal_Mask,
                  Qt::AlignHCenter);
    }
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->itemText(1, ids::kColumnName), QStringLiteral("乙"));
}

TEST(MyListCtrl, ColourEntryIsReplacedNotDuplicated) {
    auto root = rootWithAccounts({u"a", u"b", u"c", u"d"});
    auto list = accountList(*root);
    list->setRowColor(3, kOnlineColor);
    // A second colour for the same row has to overwrite the first. If entries piled up, the count
    // would be 2 and the older colour could win.
    list->setRowColor(3, kDroppedColor);
    EXPECT_EQ(list->rowColorEntries(), 1u);
    EXPECT_EQ(list->rowColor(3), kDroppedColor);
    // Read from the last column to show that the colour applies beyond the first cells. An
    // uncoloured row returns no value, which leaves the background to the view.
    EXPECT_EQ(list->model()->index(3, 4).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(255, 225, 255));
    EXPECT_FALSE(list->model()->index(2, 4).data(Qt::BackgroundRole).isValid());
    // Entries stay with the row position when rows go.
    list->deleteItem(0);
    EXPECT_EQ(list->rowColor(3), kDroppedColor);
}

TEST(MyListCtrl, LogTipWrappedAndKeptPerRow) {
    auto root = rootWithAccounts({u"a", u"b"});
    auto list = accountList(*root);
    // Row 0 has a result longer than one tip line, row 1 has none.
    list->setLastResults([](std::size_t row) { return row == 0 ? std::u16string(200, u'果') : std::u16string(); });
    EXPECT_EQ(list->lastTipRow(), -1);

    sendMouse(*list, QEvent::MouseMove, Qt::NoButton, cellCenter(*list, 0, ids::kColumnLog));
    EXPECT_EQ(list->lastTipRow(), 0);
    const QStringList lines = list->installedTip().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].size(), 96);
    EXPECT_EQ(lines[1].size(), 96);
    EXPECT_EQ(lines[2].size(), 8);

    // Same row, 账号 cell: the log tip stays.
    sendMouse(*list, QEvent::MouseMove, Qt::NoButton, cellCenter(*list, 0, ids::kColumnName));
    // The 200 characters plus two breaks of two characters each, 204 in all: still the log tip
    // from the move before.
    EXPECT_EQ(list->installedTip().size(), 200 + 2 * 2);

    // Another row's 账号 cell: that account's summary, not broken.
    sendMouse(*list, QEvent::MouseMove, Qt::NoButton, cellCenter(*list, 1, ids::kColumnName));
    EXPECT_EQ(list->lastTipRow(), 1);
    EXPECT_EQ(list->installedTip(), QStringLiteral("summary of b"));

    // Other columns change nothing.
    sendMouse(*list, QEvent::MouseMove, Qt::NoButton, cellCenter(*list, 0, ids::kColumnTime));
    // The pointer was over row 0, yet the tip row stays 1, so the time column neither replaces the
    // tip nor resets the row.
    EXPECT_EQ(list->lastTipRow(), 1);
}

TEST(MyListCtrl, ClicksMarkAndClearRows) {
    auto root = rootWithAccounts({u"a", u"b", u"c"});
    auto list = accountList(*root);
    // The right button has to mark as well, so that a row's commands act on the row that was
    // clicked.
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
        sendMouse(*list, QEvent::MouseButtonPress, button, cellCenter(*list, 1, 2));
        sendMouse(*list, QEvent::MouseButtonRelease, button, cellCenter(*list, 1, 2));
        EXPECT_EQ(list->selectionMark(), 1);
        sendMouse(*list, QEvent::MouseButtonPress, button, emptyArea(*list));
        sendMouse(*list, QEvent::MouseButtonRelease, button, emptyArea(*list));
        // -1 stands for no marked row.
        EXPECT_EQ(list->selectionMark(), -1);
    }
}

TEST(MyListCtrl, MarkedRowStaysHighlightedOnFocusLoss) {
    auto root = rootWithAccounts({u"a", u"b"});
    auto list = accountList(*root);
    list->selectItem(1);
    // Sent by hand, so the test does not depend on the window system moving the focus.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(list.get(), &out);
    // The mark is kept visible as a drop highlight, and the next press takes that highlight away
    // again.
    EXPECT_EQ(list->dropHighlightRow(), 1);
    sendMouse(*list, QEvent::MouseButtonPress, Qt::LeftButton, cellCenter(*list, 0, 2));
    EXPECT_EQ(list->dropHighlightRow(), -1);
}

TEST(MyListCtrl, PresenceLineUnderTheSummaryWhileTheEngineRuns) {
    auto root = rootWithAccounts({u"a", u"b"});
    auto list = accountList(*root);
    // Row 0 online for 2 h 5 min with a failure; row 1 without a line (no engine run).
    const PresenceNumbers n{.onlineSince = 1000,
                            .logins = 3,
                            .drops = 1,
                            .loginsToday = 1,
                            .lastFailure = u"存点:连接服务器失败",
                            .lastFailureTime = 1000};
    // 7500 seconds after onlineSince: 2 hours and 300 seconds, shown as 2时05分.
    const std::u16string line = presenceLine(n, 1000 + 2 * 3600 + 5 * 60);
    // The two checks leave out the text between them, where the failure time is written, so its
    // format is not compared here.
    EXPECT_TRUE(line.starts_with(u"在线 2时05分 · 登陆 3 掉线 1 (今日 1/0) · 最后失败 ")) << toUtf8(line);
    EXPECT_TRUE(line.ends_with(u" 存点:连接服务器失败"));
    // Default numbers mean offline, and the part about the last failure is dropped altogether.
    EXPECT_EQ(presenceLine(PresenceNumbers{}, 5), u"离线 · 登陆 0 掉线 0 (今日 0/0)");
    list->setPresenceLines([&](std::size_t row) { return row == 0 ? line : std::u16string(); });

    sendMouse(*list, QEvent::MouseMove, Qt::NoButton, cellCenter(*list, 0, ids::kColumnName));
    EXPECT_EQ(list->installedTip(), QStringLiteral("summary of a\r\n") + QString::fromStdU16String(line));
    sendMouse(*list, QEvent::MouseMove, Qt::NoButton, cellCenter(*list, 1, ids::kColumnName));
    // An empty presence line adds no line break either.
    EXPECT_EQ(list->installedTip(), QStringLiteral("summary of b"));
}

// Cells and colours are written on the window's thread only: a write from another thread ends the
// program at once rather than waiting for the window or racing with its painting.
class MyListCtrlDeathTest : public ::testing::Test {
protected:
    // This style starts the child process by running the test program anew instead of continuing
    // from a plain fork, which is unreliable once threads exist. It has to be set before
    // EXPECT_DEATH runs.
    MyListCtrlDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(MyListCtrlDeathTest, WritesOffTheWindowsThreadEndTheProgram) {
    // The name is the start of the message expected on the error output, so each write must die
    // with its own message.
    const std::pair<const char*, std::function<void(CMyListCtrl&)>> writes[] = {
        {"setItemText", [](CMyListCtrl& list) { list.setItemText(0, ids::kColumnState, QStringLiteral("在线")); }},
        {"setRowColor", [](CMyListCtrl& list) { list.setRowColor(0, kOnlineColor); }},
    };
    for (const auto& [name, write] : writes) {
        // The statement runs in the child process, so the list and its thread are built there and
        // the parent's state is untouched.
        EXPECT_DEATH(
            {
                auto root = rootWithAccounts({u"a"});
                auto list = accountList(*root);
                std::atomic<bool> done{false};
                std::thread writer([&, write = write] {
                    write(*list);
                    // Reached only when the write returns. The loop below then ends, the statement
                    // completes, and EXPECT_DEATH reports that nothing died.
                    done = true;
                });
                // Serves the write, should it wait for the window's thread instead of ending.
                while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                writer.join();
            },
            std::string(name) + " called off the window's thread");
    }
}

}  // namespace
}  // namespace tavrel
