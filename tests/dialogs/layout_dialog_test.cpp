#include <QApplication>
#include <QTest>

#include "dialog_fixture.h"
#include "ui/dialogs/layout_dialog.h"

namespace tavrel::test {
namespace {

TEST(LayoutDialog, PositionOrderPutsEntries15To24InColumns4And5) {
    const int expected[25] = {1076, 1077, 1078, 1079, 1080, 1081, 1082, 1083, 1084, 1085, 1086, 1087, 1088,
                              1089, 1090, 1091, 1093, 1095, 1097, 1099, 1092, 1094, 1096, 1098, 1100};
    for (int k = 0; k < 25; ++k) EXPECT_EQ(CFPYLayoutDlg::editIdForEntry(k), expected[k]) << k;

    TextList layout;
    for (int k = 0; k < 25; ++k) layout.push_back(std::u16string(u"e") + static_cast<char16_t>(u'A' + k));
    CFPYLayoutDlg dialog(nullptr, 0, layout);
    // Screen places: 1091 sits at row 1, column 4 and shows entry 15, not entry 3.
    for (int k = 0; k < 25; ++k) EXPECT_EQ(u(text(&dialog, expected[k])), layout[static_cast<std::size_t>(k)]) << k;
    QWidget* first = child(&dialog, 1078);
    QWidget* column4 = child(&dialog, 1091);
    QWidget* column5 = child(&dialog, 1092);
    dialog.show();
    EXPECT_EQ(column4->y(), first->y());
    EXPECT_GT(column4->x(), first->x());
    EXPECT_GT(column5->x(), column4->x());
    EXPECT_GT(child(&dialog, 1093)->y(), column4->y());

    setText(&dialog, 1091, "7");
    click(&dialog, 1025);
    EXPECT_EQ(layout[15], u"7");
    EXPECT_EQ(layout[3], u"eD");
}

struct LayoutCase {
    const char* label;
    TextList before;
    QString setAllValue;  // null: 全部设置为 not pressed
    bool ok;
    TextList after;
};

TEST(LayoutDialog, OkStoresExactly25EntriesAndCancelNothing) {
    const LayoutCase cases[] = {
        {"set all then ok", {}, "1", true, TextList(25, u"1")},
        {"never set, ok at once", {}, QString(), true, TextList(25, u"")},
        {"cancel after set all", TextList(25, u"3"), "1", false, TextList(25, u"3")},
        {"short layout padded with empty entries", {u"1", u"2"}, QString(), true,
         [] {
             TextList l(25, u"");
             l[0] = u"1";
             l[1] = u"2";
             return l;
         }()},
        {"not a number kept as typed", {}, " x ", true, TextList(25, u" x ")},
    };
    const char16_t* captions[] = {u"自定义花园布局", u"自定义猪场布局", u"自定义药场布局"};
    int kind = 0;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        TextList layout = c.before;
        CFPYLayoutDlg dialog(nullptr, kind, layout);
        EXPECT_EQ(u(dialog.windowTitle()), captions[kind]);
        kind = (kind + 1) % 3;
        if (!c.setAllValue.isNull()) {
            setText(&dialog, 1102, c.setAllValue);
            click(&dialog, 1101);
            EXPECT_EQ(layout, c.before) << "nothing is stored by 全部设置为";
        }
        click(&dialog, c.ok ? 1025 : 1019);
        EXPECT_EQ(layout, c.after);
    }
}

TEST(LayoutDialog, TabWalksTheGridRowByRow) {
    TextList layout;
    CFPYLayoutDlg dialog(nullptr, 1, layout);
    showAndActivate(&dialog);
    edit(&dialog, 1076)->setFocus();
    QStringList order;
    for (int k = 0; k < 7; ++k) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (QStringList{"1076", "1077", "1078", "1091", "1092", "1079", "1080"}));
}

}  // namespace
}  // namespace tavrel::test
