// Renders every settings dialog with an example filling to PNG files, and prints each dialog's
// tab order, so the layouts can be looked at without clicking through the program.
// Usage: dialogs_screenshots OUTPUT_FOLDER (run under a real X server such as Xvfb).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "ui/dialogs/account_dialog.h"
#include "ui/dialogs/check_combo_box.h"
#include "ui/dialogs/custom_dialog.h"
#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_list.h"
#include "ui/dialogs/flower_pig_dialog.h"
#include "ui/dialogs/layout_dialog.h"
#include "ui/dialogs/node_dialog.h"
#include "ui/dialogs/parameter_dialog.h"
#include "ui/dialogs/proxy_dialog.h"
#include "settings/run_choices.h"

using namespace tavrel;

namespace {

// One filled settings root is built once and handed to a series of dialogs, each opened in its own
// block, brought on screen, grabbed and closed before the next. The save step does the showing,
// the grabbing and the tab-order print, so a block only has to put its dialog into the wanted
// state first. The folder below is shared state: main sets it from the command line before the
// first save, which builds every file path from it. Nothing is compared or asserted; the pictures
// and the printed lines are the whole result.
QString outputFolder;

// Later blocks rely on what is put in here by position: account 0 is the one edited, and task 0
// must have a second node, which the node dialog opens as its speaking example. The braced lists
// are positional too, so a value added or moved shifts the meaning of those after it.
void fillRoot(CTavrelData& root) {
    const std::u16string host = u"http://jh.example.com";
    root.parameter = CParameter{host + u"/",
                                host + u"/chat/jhlt.asp",
                                1,
                                0,
                                1,
                                1,
                                host + u"/yamen/closeok.asp",
                                u"",
                                host + u"/jhmp/moneyok.asp",
                                u"/用卡$ 福神卡",
                                host + u"/work/ice/icemain.asp",
                                host + u"/work/mine/minemain.asp",
                                host + u"/work/famu/famumain.asp",
                                host + u"/work/tie/tiemain.asp",
                                u"/usr/bin/firefox"};
    CFlowerPig& f = root.flowerPig;
    f.gardenPage = host + u"/garden/hua.asp";
    f.pigFarmPage = host + u"/pig/hua.asp";
    f.herbFarmPage = host + u"/ctyc/hua.asp";
    f.plotCount = u"25";
    f.checkInterval = u"10";
    f.exchangeTypes = {u"扶郎", u"丹思", u"好斗猪"};
    f.useCards = 1;
    f.flowerCardName = u"种花卡";
    f.flowerCardCount = u"2";
    f.pigCardName = u"养猪卡";
    f.pigCardCount = u"1";
    f.exchangeGoldCard = 1;
    f.exchangeMode = 0;
    f.coinsPerGoldCard = u"10000";
    f.buySeeds = 1;
    f.buyMode = 1;
    f.seedPrice = u"1";
    f.seedCardName = u"种子卡";
    f.seedsPerCard = u"10";
    f.pigletPrice = u"1";
    f.pigletCardName = u"猪崽卡";
    f.pigletsPerCard = u"5";
    f.cardShopPage = host + u"/hcjs/card/card.asp";
    f.pawnEnabled = 0;
    f.pawnItems = {u"破布衣", u"木剑"};
    f.harvestMode = 1;
    f.refreshSeeds = 1;
    root.tasks.push_back(CTask{u"照顾孩子",
                               u"60",
                               {CNode{host + u"/myhome/boy/baby.asp?act=1", u"5", u"3", 0, u"", 0},
                                CNode{u"宝宝乖，吃饭了", u"10", u"1", 1, u"大家", 1}},
                               7});
    root.tasks.push_back(CTask{u"每日问候", u"3600", {CNode{u"各位早上好！", u"3", u"1", 1, u"大家", 0}}, 8});
    // One above the 7 and 8 given to the two tasks, so a task added later gets a number not yet
    // taken.
    root.nextTaskId = 9;
    root.accounts.push_back(CAcc{u"逍遥子", u"secret", u"江湖客栈", {0, 3, 7}, u"", 0, {}, 0, {}, 0, {}});
    root.proxySetting = CProxySetting{1, u"3", {u"10.0.0.1:3128", u"10.0.0.2:8080", u"192.168.1.20:80"}};
}

// Runs the event loop until the window is exposed and 150 ms more, so that layout, focus and
// painting are finished before a grab. A wait that times out is tolerated, and calling it again on
// a window already shown does no harm.
void settle(QWidget* w) {
    w->show();
    w->activateWindow();
    (void)QTest::qWaitForWindowExposed(w);
    QTest::qWait(150);
}

// Tab order: the focus chain from the dialog, keeping what Tab can reach.
void printTabOrder(const QString& name, QWidget* dialog) {
    QStringList order;
    QWidget* w = dialog->nextInFocusChain();
    // The focus chain is a ring, so the walk ends when it is back at the dialog; the guard stops
    // it after 500 widgets should it never get there.
    for (int guard = 0; w != dialog && guard < 500; ++guard, w = w->nextInFocusChain()) {
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(dialog) || !w->isEnabled()) continue;
        QString label = w->objectName();
        // A button named 12 with the text OK is listed as 12(OK). A button's label is never empty
        // because of the brackets, so the class name below serves only other widgets without a
        // name.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) label += "(" + button->text() + ")";
        if (label.isEmpty()) label = QString::fromLatin1(w->metaObject()->className());
        order << label;
    }
    std::printf("%s tab order: %s\n", qPrintable(name), qPrintable(order.join(" > ")));
}

// The whole screen is needed when a popup is open: a popup is a window of its own, and grabbing
// the dialog would leave it out.
void save(const QString& name, QWidget* dialog, bool wholeScreen = false) {
    settle(dialog);
    const QPixmap pixmap = wholeScreen ? dialog->screen()->grabWindow(0) : dialog->grab();
    const QString file = QDir(outputFolder).filePath(name + ".png");
    pixmap.save(file);
    std::printf("%s: %dx%d\n", qPrintable(file), pixmap.width(), pixmap.height());
    printTabOrder(name, dialog);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the argument check because Qt takes its own options, such as -platform, out of
    // argc and argv; what is left at argv[1] is the folder.
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outputFolder);
    QTemporaryDir settings;  // only the choices file is written, away from real settings
    CTavrelData root;
    root.settingsFolder = settings.path().toStdString();
    fillRoot(root);

    {
        CAccDlg dialog(nullptr, root, -1);
        save("account_add", &dialog);
    }
    {
        CAccDlg dialog(nullptr, root, 0);
        save("account_edit", &dialog);
        // Widgets are found by object name, which is the decimal form of their id.
        auto* combo = dialog.findChild<CCheckComboBox*>(QString::number(ids::kAccountTasks));
        combo->showPopup();
        QTest::qWait(200);
        combo->view()->setCurrentIndex(combo->model()->index(3, 0));
        save("account_tasks_open", &dialog, true);
        combo->hidePopup();
    }
    {
        // 25 entries, as many as the plot count in the example settings: entries 0 to 14 alternate
        // between 0 and 1, and entries 15 to 24 hold their own index.
        TextList layout = {u"0", u"1", u"0",  u"1",  u"0",  u"1",  u"0",  u"1",  u"0",  u"1",  u"0",  u"1", u"0",
                           u"1", u"0", u"15", u"16", u"17", u"18", u"19", u"20", u"21", u"22", u"23", u"24"};
        CFPYLayoutDlg dialog(nullptr, 0, layout);
        save("layout", &dialog);
    }
    {
        CParameterDlg dialog(nullptr, root);
        save("parameter", &dialog);
    }
    {
        CTavrelData empty;
        CParameterDlg dialog(nullptr, empty);
        // The window is not shown yet; Qt remembers the focus and gives it to the field once the
        // dialog is activated.
        dialog.findChild<QLineEdit*>(QString::number(ids::kLoginPage))->setFocus();
        save("parameter_prompts", &dialog);
    }
    {
        CFlowerPigDlg dialog(nullptr, root);
        save("flower_pig", &dialog);
    }
    {
        CTavrelData empty;
        CFlowerPigDlg dialog(nullptr, empty);
        save("flower_pig_defaults", &dialog);
    }
    {
        CCustomDlg dialog(nullptr, root);
        // Shown before the click, since the row's rectangle is only meaningful after layout. The
        // click goes to the viewport, where item views take their mouse events and whose
        // coordinates visualRect uses.
        settle(&dialog);
        auto* tasks = dialog.findChild<DialogList*>(QString::number(ids::kTaskList));
        QTest::mouseClick(tasks->viewport(), Qt::LeftButton, Qt::NoModifier,
                          tasks->visualRect(tasks->model()->index(0, 0)).center());
        save("custom", &dialog);
    }
    {
        CNodeDlg dialog(nullptr, 0);
        save("node_add_refresh", &dialog);
    }
    {
        CNodeDlg dialog(nullptr, 1, root.tasks[0].nodes[1]);
        save("node_edit_speak", &dialog);
    }
    {
        std::string error;
        // Written before the dialog is built, into the temporary folder that root points to.
        writeRunChoices(root.settingsFolder, {.walksPerAddress = true}, error);
        CProxySettingDlg dialog(nullptr, root, nullptr);
        dialog.findChild<DialogList*>(QString::number(ids::kProxyList))->markRow(1);
        save("proxy_setting", &dialog);
    }
    {
        // Answers at once with a fixed result and opens no connection, so the picture is the same
        // on each run. The 234 stands both in the text and in the last field; change them
        // together.
        ProxyTester tester = [](std::u16string_view) {
            return ProxyTestResult{u"连接成功 耗时：234ms 速度：比较快", 0x006400, 234};
        };
        CProxyDlg dialog(nullptr, 1, {"10.0.0.1:3128", "10.0.0.2:8080"}, 1, tester);
        settle(&dialog);
        dialog.test();
        // Keeps the event loop running, so updates queued by the test are handled before the grab.
        QTest::qWait(300);
        save("proxy_edit_tested", &dialog);
    }
    {
        CProxyDlg dialog(nullptr, 0, {}, -1, nullptr);
        save("proxy_add", &dialog);
    }
    return 0;
}
