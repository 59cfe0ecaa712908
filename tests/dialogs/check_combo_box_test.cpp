/*
 * Checks a combo box whose entries are ticked on and off in an open list. The fixture adds the
 * built-in task labels with ids 0 to 6 and a custom entry with id 9 in row 7, so that row and id
 * differ there. The checked ids are kept in the order of checking and reached through static
 * functions, while the field's text follows the order of the entries. SetUp clears those ids
 * before each test because they do not belong to one combo box object.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QTest>

#include "dialog_fixture.h"
#include "ui/dialogs/check_combo_box.h"

namespace tavrel::test {
namespace {

class CheckComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        CCheckComboBox::setCheckedIds({});
        for (std::size_t k = 0; k < kBuiltinTaskLabels.size(); ++k)
            combo.addEntry(toQString(kBuiltinTaskLabels[k]), static_cast<int>(k));
        combo.addEntry(QStringLiteral("照顾孩子"), 9);
        combo.resize(200, combo.sizeHint().height());
        showAndActivate(&combo);
    }
    static QString toQString(std::u16string_view s) { return QString::fromStdU16String(std::u16string(s)); }

    // Clicks the middle of the row as a user would. The list must be open, or the row's rectangle
    // means nothing.
    void clickEntry(int row) {
        QAbstractItemView* view = combo.view();
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }

    CCheckComboBox combo;
};

TEST_F(CheckComboTest, ClicksToggleInCheckingOrderAndTheListStaysOpen) {
    combo.showPopup();
    ASSERT_TRUE(combo.view()->isVisible());
    int notifications = 0;
    QObject::connect(&combo, &CCheckComboBox::checkedChanged, [&] { ++notifications; });

    clickEntry(3);  // 炼铁
    EXPECT_TRUE(combo.view()->isVisible()) << "a click must not close the list";
    clickEntry(0);  // 采冰
    EXPECT_TRUE(combo.view()->isVisible());
    EXPECT_EQ(CCheckComboBox::checkedIds(), (std::vector<int>{3, 0}));
    EXPECT_EQ(notifications, 2);
    // Entry order, not checking order.
    EXPECT_EQ(combo.text(), QStringLiteral("采冰; 炼铁"));
    EXPECT_EQ(combo.currentIndex(), -1) << "the field never shows one chosen entry";

    clickEntry(3);  // unchecks 炼铁
    EXPECT_EQ(CCheckComboBox::checkedIds(), (std::vector<int>{0}));
    EXPECT_EQ(combo.text(), QStringLiteral("采冰"));
    combo.hidePopup();
}

TEST_F(CheckComboTest, SpaceTogglesTheCurrentEntry) {
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    // Row 7 carries id 9, so the check below fails if the row number were stored in place of the
    // id.
    view->setCurrentIndex(view->model()->index(7, 0));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(CCheckComboBox::checkedIds(), (std::vector<int>{9}));
    EXPECT_TRUE(view->isVisible());
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(CCheckComboBox::checkedIds().empty());
    combo.hidePopup();
}

TEST_F(CheckComboTest, TextFollowsTheSharedListAndSeparator) {
    EXPECT_EQ(CCheckComboBox::listSeparator(), QStringLiteral(";"));
    EXPECT_EQ(combo.text(), QString());
    // Given as 9, 6, 1 but shown as 1, 6, 9. The text puts a space after the separator.
    CCheckComboBox::setCheckedIds({9, 6, 1});
    EXPECT_EQ(combo.text(), QStringLiteral("采矿; 种药; 照顾孩子"));
    // An id without an entry shows nothing.
    CCheckComboBox::setCheckedIds({42});
    EXPECT_EQ(combo.text(), QString());
}

TEST_F(CheckComboTest, EntriesAreDrawnWithTheirCheckState) {
    CCheckComboBox::setCheckedIds({2});
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    // Moves the current entry away and drops the selection, so that no highlight colours rows 1
    // and 2 and they differ by check state.
    view->setCurrentIndex(view->model()->index(7, 0));
    view->clearSelection();
    auto box = [&](int row) {
        QImage image(view->viewport()->size(), QImage::Format_RGB32);
        view->viewport()->render(&image);
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        // Cuts out the left end of the row, a little wider than high. Pictures of different rows
        // are compared, so the cut must end before the labels, which differ.
        return image.copy(rect.x(), rect.y(), rect.height() + 4, rect.height());
    };
    const QFontMetrics metrics(view->font());
    EXPECT_GE(view->visualRect(view->model()->index(0, 0)).height(), metrics.height() + metrics.leading() + 2);
    const QImage checkedBox = box(2);
    const QImage uncheckedBox = box(1);
    EXPECT_NE(checkedBox, uncheckedBox);
    // Moving the check from row 2 to row 1 must swap the two pictures exactly, which tests the
    // drawing without a stored reference image.
    CCheckComboBox::setCheckedIds({1});
    view->viewport()->repaint();
    EXPECT_EQ(box(1), checkedBox);
    EXPECT_EQ(box(2), uncheckedBox);
    combo.hidePopup();
}

}  // namespace
}  // namespace tavrel::test
