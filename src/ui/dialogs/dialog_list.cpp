/*
 * Keeps a read-only table in which at most one row is marked and reports marks made by the user. A
 * mark consists of Qt's current index plus the row selection, so the functions that set, read or
 * clear it deal with both. For a press on a row or a key, the base class moves the mark first and
 * rowChosen follows; markRow and clearMark emit neither of the list's own signals.
 */
#include "ui/dialogs/dialog_list.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

namespace tavrel {

DialogList::DialogList(QWidget* parent, int id, const QStringList& headers, const QList<int>& widths, bool grid)
    : QTableWidget(0, static_cast<int>(headers.size()), parent) {
    setObjectName(QString::number(id));
    setHorizontalHeaderLabels(headers);
    for (int c = 0; c < headers.size(); ++c) {
        horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // value() gives 0 past the end of widths, so a missing width hides the column just as an
        // explicit 0 does: widths {0, 80} for three headers leave only the middle one visible.
        if (widths.value(c) == 0)
            setColumnHidden(c, true);
        else
            setColumnWidth(c, widths.value(c));
    }
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(grid);
    setWordWrap(false);
    // Tab then leaves the table for the next control of the dialog instead of walking through the
    // cells.
    setTabKeyNavigation(false);
}

int DialogList::markedRow() const {
    const QModelIndex current = currentIndex();
    // The current index can outlive its selection, so both are checked; -1 means no mark.
    if (!current.isValid() || !selectionModel()->isRowSelected(current.row(), QModelIndex())) return -1;
    return current.row();
}

void DialogList::markRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollToItem(item(row, 0));
}

void DialogList::clearMark() {
    clearSelection();
    // clearSelection leaves the current index in place, and the next arrow key would start from
    // it.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

int DialogList::appendRow(const QStringList& cells) {
    const int row = rowCount();
    insertRow(row);
    setRowTexts(row, cells);
    return row;
}

void DialogList::setRowTexts(int row, const QStringList& cells) {
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem* cell = item(row, c);
        if (cell == nullptr) {
            cell = new QTableWidgetItem;
            setItem(row, c, cell);
        }
        // Missing cells become empty texts and surplus ones are ignored.
        cell->setText(cells.value(c));
        cell->setToolTip(cells.value(c));  // narrow columns cut long contents
    }
}

QString DialogList::cellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell != nullptr ? cell->text() : QString();
}

void DialogList::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        clearMark();
        if (event->button() == Qt::LeftButton) emit emptyAreaPressed();
        event->accept();
        return;
    }
    QTableWidget::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) emit rowChosen(index.row());
}

void DialogList::keyPressEvent(QKeyEvent* event) {
    const int before = markedRow();
    QTableWidget::keyPressEvent(event);
    const int after = markedRow();
    // Down on the last row leaves before and after equal, so nothing is emitted.
    if (after >= 0 && after != before) emit rowChosen(after);
}

void DialogList::contextMenuEvent(QContextMenuEvent* event) {
    if (menu_ == nullptr) return;
    menu_->popup(event->globalPos());
}

}  // namespace tavrel
