// Renders the main window with accounts in every state, and its tooltips, to PNG files:
// ui_screenshot OUTPUT_FOLDER (run under an X server, e.g. xvfb-run; see scripts/screenshot).
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <cstdio>
#include <memory>

#include "settings/records.h"
#include "ui/about_box.h"
#include "ui/app_icon.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"
#include "ui/ui_ids.h"

using namespace tavrel;

namespace {

struct Row {
    const char16_t* name;
    const char16_t* state;
    const char16_t* time;
    const char16_t* log;
    std::int64_t color;  // -1: never coloured
};

// Row i here supplies both account i in the root and list row i in the window, so adding an entry
// needs no other change.
const Row kRows[] = {
    {u"逍遥子", u"在线", u"10:15:02", u"进入聊天室成功", kOnlineColor},
    {u"风清扬", u"在线", u"10:15:09", u"存点成功", kOnlineColor},
    {u"任我行", u"离线", u"10:20:31", u"账号已掉线，稍后将尝试重新登陆", kDroppedColor},
    {u"令狐冲", u"离线", u"10:15:12", u"登陆失败：连接服务器失败", kDroppedColor},
    {u"岳不群", u"离线", u"10:32:40", u"退出成功", kOfflineColor},
    {u"lin_pingzhi", u"离线", u"", u"", -1},
};

// Finds the tip by Qt's internal class name, since QToolTip gives no access to its widget; returns
// null when no tip shows.
QWidget* visibleToolTip() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) return w;
    }
    return nullptr;
}

// Runs a nested event loop for the given time, so painting, timers and tooltips proceed before the
// next step.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Hovers the cell and asks for its tip, as the mouse would.
void hover(CMyListCtrl& list, int row, int column) {
    // visualRect is in viewport coordinates, so the events go to the viewport and the global
    // position is mapped from it.
    const QPoint pos = list.visualRect(list.model()->index(row, column)).center();
    const QPoint global = list.viewport()->mapToGlobal(pos);
    QMouseEvent move(QEvent::MouseMove, pos, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list.viewport(), &move);
    QHelpEvent tip(QEvent::ToolTip, pos, global);
    QApplication::sendEvent(list.viewport(), &tip);
    settle(400);
}

// Grabs from the screen rather than the widget, because a tip is a top-level window of its own.
// The picture therefore also holds whatever lies over that area.
bool save(QWidget& window, const QString& file) {
    QRect area = window.frameGeometry();
    if (QWidget* tip = visibleToolTip()) area = area.united(tip->frameGeometry());
    // A margin of 8 pixels around the frame, then cut to the screen: a frame starting at x 40
    // gives a picture from x 32.
    area.adjust(-8, -8, 8, 8);
    area = area.intersected(window.screen()->geometry());
    const QPixmap shot = window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool ok = shot.save(file);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    CTavrelData root;
    root.accounts.resize(std::size(kRows));
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        CAcc& account = root.accounts[i];
        account.name = kRows[i].name;
        account.room = u"江湖客栈";
        account.taskIds = {0, 4};
        account.summary = buildSummary(account, root.tasks);
    }
    std::u16string longResult;
    while (longResult.size() < 200) longResult += u"江湖客栈：【逍遥子】存点成功，经验+120，银两+35。";
    // The loop stops at 200 or more characters, so this only ever cuts, leaving exactly 200.
    longResult.resize(200);

    CTavrelDlg window(root);
    // The callback refers to longResult, which is declared before the window and so outlives it.
    // Only row 0 gets text.
    window.accountList().setLastResults([&](std::size_t row) { return row == 0 ? longResult : std::u16string(); });
    window.move(40, 40);
    window.show();
    settle(300);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const int row = static_cast<int>(i);
        window.accountList().setItemText(row, ids::kColumnState, QString::fromStdU16String(kRows[i].state));
        window.accountList().setItemText(row, ids::kColumnTime, QString::fromStdU16String(kRows[i].time));
        window.accountList().setItemText(row, ids::kColumnLog, QString::fromStdU16String(kRows[i].log));
        // The sign is checked before the cast, which would turn -1 into the colour 0xFFFFFFFF.
        if (kRows[i].color >= 0) window.accountList().setRowColor(row, static_cast<std::uint32_t>(kRows[i].color));
    }
    window.accountList().selectItem(1);
    window.accountList().setFocus();
    settle(300);

    bool ok = save(window, out + QStringLiteral("/main.png"));
    hover(window.accountList(), 0, ids::kColumnLog);
    // save stands before ok, so a failed picture does not keep the later ones from being tried.
    ok = save(window, out + QStringLiteral("/tip-log.png")) && ok;
    hover(window.accountList(), 3, ids::kColumnName);
    ok = save(window, out + QStringLiteral("/tip-summary.png")) && ok;
    ok = applicationIconPixmap(128).save(out + QStringLiteral("/icon.png")) && ok;
    // save joins a visible tip into its area, so one left over would widen the About picture.
    QToolTip::hideText();
    // The About box is modal: photograph and close it from inside its own loop.
    QTimer::singleShot(500, [&] {
        if (QWidget* about = QApplication::activeModalWidget()) {
            ok = save(*about, out + QStringLiteral("/about.png")) && ok;
            about->close();
        }
    });
    // Blocks until the box closes, so the timer has to be set before it, and ok is final only
    // after it returns.
    showAboutBox(&window);
    return ok ? 0 : 1;
}
