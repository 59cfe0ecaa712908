/*
 * Checks CFPYLayoutDlg, which edits a list of 25 texts shown as five rows of five. The tests hand
 * it a TextList, press buttons and read the same list afterwards, which shows when the dialog
 * writes back. They also fix the mapping from entry index to control id and the Tab order, two
 * orders that differ from each other.
 */
#include <QApplication>
#include <QTest>

#include "dialog_fixture.h"
#include "ui/dialogs/layout_dialog.h"

namespace tavrel::test {
namespace {

// First ids of the 5 x 3 block (1076) and of columns 4 and 5 (1091).
constexpr int kBlock = ids::kLayoutBlockFirst;
constexpr int kSide = ids::kLayoutSideFirst;

// Column 4 takes the even offsets from kSide and column 5 the odd ones: entry 17 is the third in
// column 4, so its id is kSide + 4 = 1095, and entry 22 beside it is kSide + 5 = 1096.
TEST(LayoutDialog, PositionOrderPutsEntries15To24InColumns4And5) {
    // Entries 0-14 fill the block; 15-19 go down column 4 and 20-24 down column 5, whose ids alternate.
    const int expected[25] = {kBlock,      kBlock + 1, kBlock + 2, kBlock + 3,  kBlock + 4,  kBlock + 5,  kBlock + 6,
                              kBlock + 7,  kBlock + 8, kBlock + 9, kBlock + 10, kBlock + 11, kBlock + 12, kBlock + 13,
                              kBlock + 14, kSide,      kSide + 2,  kSide + 4,   kSide + 6,   kSide + 8,   kSide + 1,
                              kSide + 3,   kSide + 5,  kSide + 7,  kSide + 9};
    for (int k = 0; k < 25; ++k) EXPECT_EQ(CFPYLayoutDlg::editIdForEntry(k), expected[k]) << k;

    TextList layout;
    // Gives 25 different texts, "eA" to "eY", so two swapped controls can't go unnoticed.
    for (int k = 0; k < 25; ++k) layout.push_back(std::u16string(u"e") + static_cast<char16_t>(u'A' + k));
    CFPYLayoutDlg dialog(nullptr, 0, layout);
    // Screen places: kSide (1091) sits at row 1, column 4 and shows entry 15, not entry 3.
    for (int k = 0; k < 25; ++k) EXPECT_EQ(u(text(&dialog, expected[k])), layout[static_cast<std::size_t>(k)]) << k;
    QWidget* first = child(&dialog, kBlock + 2);
    QWidget* column4 = child(&dialog, kSide);
    QWidget* column5 = child(&dialog, kSide + 1);
    // Positions are compared after show(), when the layout has placed the controls.
    dialog.show();
    EXPECT_EQ(column4->y(), first->y());
    EXPECT_GT(column4->x(), first->x());
    EXPECT_GT(column5->x(), column4->x());
    EXPECT_GT(child(&dialog, kSide + 2)->y(), column4->y());

    setText(&dialog, kSide, "7");
    click(&dialog, ids::kOkButton);
    // Typing into control 1091 must change entry 15; entry 3, which a row-by-row count would put
    // there, keeps "eD".
    EXPECT_EQ(layout[15], u"7");
    EXPECT_EQ(layout[3], u"eD");
}

struct LayoutCase {
    const char* label;
    TextList before;
    // The test is isNull(), so an empty but non-null string would still press the button.
    QString setAllValue;  // null: 全部设置为 not pressed
    bool ok;
    TextList after;
};

TEST(LayoutDialog, OkStoresExactly25EntriesAndCancelNothing) {
    const LayoutCase cases[] = {
        {"set all then ok", {}, "1", true, TextList(25, u"1")},
        {"never set, ok at once", {}, QString(), true, TextList(25, u"")},
        {"cancel after set all", TextList(25, u"3"), "1", false, TextList(25, u"3")},
        {"short layout padded with empty entries",
         {u"1", u"2"},
         QString(),
         true,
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
        // Cycles through the kinds 0, 1, 2, 0, 1 over the five rows, so the three captions are all
        // checked.
        kind = (kind + 1) % 3;
        if (!c.setAllValue.isNull()) {
            setText(&dialog, ids::kSetAllValue, c.setAllValue);
            click(&dialog, ids::kSetAllButton);
            // The button fills the edits only; the list must stay as it was until OK.
            EXPECT_EQ(layout, c.before) << "nothing is stored by 全部设置为";
        }
        click(&dialog, c.ok ? ids::kOkButton : ids::kCancelButton);
        EXPECT_EQ(layout, c.after);
    }
}

TEST(LayoutDialog, TabWalksTheGridRowByRow) {
    TextList layout;
    CFPYLayoutDlg dialog(nullptr, 1, layout);
    showAndActivate(&dialog);
    edit(&dialog, kBlock)->setFocus();
    QStringList order;
    // The name is noted before Tab is pressed, so the starting control comes first. Seven steps
    // cover the first row, including its jump from the block to kSide, and the start of the
    // second.
    for (int k = 0; k < 7; ++k) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, objectNames({kBlock, kBlock + 1, kBlock + 2, kSide, kSide + 1, kBlock + 3, kBlock + 4}));
}

}  // namespace
}  // namespace tavrel::test
