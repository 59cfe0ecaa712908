/*
 * Builds a modal dialog on the stack: an icon, two lines of text and a confirm button in one grid
 * row group, then blocks in exec() until the user closes it. Every widget is a child of the box,
 * so all of them are destroyed with it on return.
 */
#include "ui/about_box.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/app_icon.h"
#include "ui/ui_ids.h"

#ifndef TAVREL_RELEASE_DATE
// Has to expand to a string literal, because QStringLiteral turns it into UTF-16 at compile time.
#define TAVREL_RELEASE_DATE ""
#endif

namespace tavrel {

void showAboutBox(QWidget* parent) {
    QDialog box(parent,
                Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    box.setObjectName(QString::number(ids::kAboutDialog));
    box.setWindowTitle(QStringLiteral("关于 Sorvane江湖Tavrel"));
    box.setWindowIcon(applicationIcon());

    auto* icon = new QLabel(&box);
    icon->setPixmap(applicationIconPixmap(32));
    auto* version = new QLabel(QStringLiteral("版本：Sorvane江湖专用"), &box);
    auto* date = new QLabel(QStringLiteral("发布日期：") + QStringLiteral(TAVREL_RELEASE_DATE), &box);
    auto* ok = new QPushButton(QStringLiteral("确定"), &box);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);

    auto* grid = new QGridLayout(&box);
    grid->setContentsMargins(14, 12, 14, 12);
    grid->setHorizontalSpacing(14);
    // Row 0, column 0, two rows high: the icon stands beside both text lines.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(version, 0, 1);
    grid->addWidget(date, 1, 1);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    box.exec();
}

}  // namespace tavrel
