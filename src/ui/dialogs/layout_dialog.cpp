#include "ui/dialogs/layout_dialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"

namespace tavrel {
namespace {

// Grid place (row, column, both from 0) of entry k: the first 15 fill a 5 x 3 block row by row,
// the other ten fill columns 4 and 5 top to bottom.
QPoint placeOfEntry(int entry) {
    if (entry < 15) return {entry % 3, entry / 3};
    if (entry < 20) return {3, entry - 15};
    return {4, entry - 20};
}

// Ids run 1076-1090 over the 5 x 3 block, then 1091-1100 alternate between columns 4 and 5.
int editIdAt(int row, int column) {
    if (column < 3) return ids::kLayoutBlockFirst + row * 3 + column;
    return ids::kLayoutSideFirst + row * 2 + (column - 3);
}

}  // namespace

int CFPYLayoutDlg::editIdForEntry(int entry) {
    const QPoint place = placeOfEntry(entry);
    return editIdAt(place.y(), place.x());
}

CFPYLayoutDlg::CFPYLayoutDlg(QWidget* parent, int layoutKind, TextList& target) : QDialog(parent), target_(target) {
    static const char16_t* const captions[] = {u"自定义花园布局", u"自定义猪场布局", u"自定义药场布局"};
    setWindowTitle(toQ(captions[std::clamp(layoutKind, 0, 2)]));
    setObjectName(QString::number(ids::kLayoutDialog));

    auto* top = new QVBoxLayout(this);
    top->addWidget(makeLabel(this, QStringLiteral("将作物类型对应的数字填写到不同位置，每个位置将固定种植")));
    top->addWidget(makeLabel(this, QStringLiteral("对应类型的作物。如果类型数字无效，对应位置将保持原状。")));

    auto* group = new QGroupBox(QStringLiteral("布局"), this);
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(8);
    // Created in screen order (row by row) so that Tab walks the grid as it is seen.
    std::array<QLineEdit*, 25> byPlace{};
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            QLineEdit* edit = makeEdit(group, editIdAt(row, column));
            edit->setAlignment(Qt::AlignCenter);
            edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
            grid->addWidget(edit, row, column);
            byPlace[static_cast<std::size_t>(row * 5 + column)] = edit;
        }
    }
    for (int entry = 0; entry < 25; ++entry) {
        const QPoint place = placeOfEntry(entry);
        positions_[static_cast<std::size_t>(entry)] = byPlace[static_cast<std::size_t>(place.y() * 5 + place.x())];
    }

    auto* middle = new QHBoxLayout;
    middle->addWidget(group);
    auto* examples = new QVBoxLayout;
    examples->addWidget(makeLabel(this, QStringLiteral("例如：")));
    // The second example of each farm lines up under the first one's type name.
    const int indent = fontMetrics().horizontalAdvance(QStringLiteral("【花园】"));
    const char16_t* const lines[] = {u"【花园】扶郎-0",         u"丹思-1",        u"【猪场】好斗猪-0", u"宠物猪-1",
                                     u"【药场】灵芝草(上品)-0", u"灵芝草(中品)-1"};
    for (int k = 0; k < 6; ++k) {
        QLabel* label = makeLabel(this, toQ(lines[k]));
        if (k % 2 == 1) label->setIndent(indent);
        examples->addWidget(label);
    }
    examples->addStretch();
    middle->addLayout(examples);
    top->addLayout(middle);

    auto* bottom = new QHBoxLayout;
    QPushButton* setAllButton = makeButton(this, ids::kSetAllButton, QStringLiteral("全部设置为"));
    allValue_ = makeEdit(this, ids::kSetAllValue);
    allValue_->setFixedWidth(positions_[0]->width());
    allValue_->setAlignment(Qt::AlignCenter);
    bottom->addWidget(setAllButton);
    bottom->addWidget(allValue_);
    bottom->addStretch();
    addOkCancel(this, bottom);
    top->addLayout(bottom);

    connect(setAllButton, &QPushButton::clicked, this, &CFPYLayoutDlg::setAll);

    // A hand-edited file may hold fewer than 25 entries: the missing places stay empty.
    for (std::size_t k = 0; k < positions_.size() && k < target_.size(); ++k) positions_[k]->setText(toQ(target_[k]));
    setFixedSize(sizeHint());
}

void CFPYLayoutDlg::setAll() {
    const QString value = allValue_->text();
    for (QLineEdit* edit : positions_) edit->setText(value);
}

void CFPYLayoutDlg::accept() {
    target_.clear();
    for (QLineEdit* edit : positions_) target_.push_back(fromQ(edit->text()));
    QDialog::accept();
}

}  // namespace tavrel
