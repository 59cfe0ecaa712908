/*
 * A table view that behaves like a classic list control: one selected row, a mark, a highlight
 * that outlasts the focus, hover tips and a context menu. Texts live in the model and row colours
 * in rowColors_, while this class keeps the highlighted row and the installed tip. Mouse moves
 * prepare the tip text and a later tooltip event displays it. Right clicks build a menu for the
 * control id and hand the chosen command to a CommandTarget. Row numbers double as indexes into
 * the account list, so both must keep the same order.
 */
#include "ui/my_list_ctrl.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <memory>

#include "ui/gui_thread.h"
#include "ui/menus.h"
#include "ui/my_list_model.h"
#include "ui/ui_ids.h"

namespace tavrel {
namespace {

constexpr int kTipPopDownMs = 15000;
constexpr int kTipWidth = 96;

QString fromText(const Text& text) { return QString::fromStdU16String(text); }

// Tip text as rich text that keeps its line breaks and never wraps on its own.
QString tipMarkup(const QString& tip) {
    // Escaping has to come before the breaks are put in, or the <br> tags would be escaped too.
    // For example, a<b, a line break and c become a&lt;b<br>c.
    QString html = tip.toHtmlEscaped();
    html.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    return QStringLiteral("<p style='white-space:pre'>") + html + QStringLiteral("</p>");
}

// Paints the drop-highlighted row like a selected row of a focused list.
class DropHighlightDelegate final : public QStyledItemDelegate {
public:
    explicit DropHighlightDelegate(CMyListCtrl* list) : QStyledItemDelegate(list), list_(list) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // State_Active is added because the highlight matters mostly when the list has lost the
        // focus, where a style may draw a selection in a paler colour.
        if (index.row() == list_->dropHighlightRow()) option->state |= QStyle::State_Selected | QStyle::State_Active;
    }

private:
    CMyListCtrl* list_;
};

}  // namespace

// Cuts by character count, not at words: 200 characters at width 96 give pieces of 96, 96 and 8. A
// width of 0 or less returns the text whole, which also keeps the loop from never advancing.
QString wrapTipText(const QString& text, int width) {
    if (width <= 0 || text.size() <= width) return text;
    QStringList pieces;
    for (qsizetype at = 0; at < text.size(); at += width) pieces.append(text.mid(at, width));
    return pieces.join(QStringLiteral("\r\n"));
}

CMyListCtrl::CMyListCtrl(int controlId, QWidget* parent)
    : QTableView(parent), controlId_(controlId), model_(new CMyListModel(rowColors_, this)) {
    setObjectName(QString::number(controlId));
    setModel(model_);
    setItemDelegate(new DropHighlightDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setSortingEnabled(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Without tracking, move events arrive only while a button is held down, and the tip could not
    // follow a hovering pointer.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setMinimumSectionSize(0);
}

CMyListCtrl::~CMyListCtrl() = default;

int CMyListCtrl::insertColumn(const QString& header, Qt::Alignment alignment, int width) {
    const int column = model_->addColumn(ListColumn{header, alignment, width});
    setColumnWidth(column, width);
    // A column of width 0 is hidden but still exists, so the numbers of the columns after it do
    // not shift.
    setColumnHidden(column, width == 0);
    return column;
}

int CMyListCtrl::insertItem(int row, const QString& firstText) { return model_->insertRowAt(row, firstText); }

// Rows below a deleted one move up, so an installed tip may belong to another account now: the
// next hover installs it afresh.
bool CMyListCtrl::deleteItem(int row) {
    dropHighlightRow_ = -1;
    lastTipRow_ = -1;
    tip_.clear();
    return model_->removeRowAt(row);
}

// Forgets the highlight and the tip first, since both refer to rows that are about to vanish.
void CMyListCtrl::deleteAllItems() {
    dropHighlightRow_ = -1;
    lastTipRow_ = -1;
    tip_.clear();
    model_->removeAllRows();
}

QString CMyListCtrl::itemText(int row, int column) const { return model_->text(row, column); }

void CMyListCtrl::setItemText(int row, int column, const QString& text) {
    requireOwnerThread(*this, "CMyListCtrl::setItemText");
    model_->setText(row, column, text);
}

int CMyListCtrl::itemCount() const { return model_->rowCountAnyThread(); }

// The mark is the view's current index, with -1 for none; it can differ from the selected row.
int CMyListCtrl::selectionMark() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CMyListCtrl::setSelectionMark(int row) {
    if (row < 0 || row >= model_->rowCount()) {
        selectionModel()->clearCurrentIndex();
        clearSelection();
        return;
    }
    // NoUpdate moves the mark and leaves the selection alone; selectItem() is the call that
    // changes both and scrolls to the row. A row out of range clears mark and selection instead.
    selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

void CMyListCtrl::selectItem(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    selectionModel()->setCurrentIndex(model_->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(model_->index(row, 0));
}

void CMyListCtrl::setRowColor(int row, std::uint32_t rgb) {
    requireOwnerThread(*this, "CMyListCtrl::setRowColor");
    // Only the low 24 bits are kept, so 0xFF191970 is stored as 0x191970.
    rowColors_.set(row, rgb & 0xFFFFFF);
    model_->rowColorChanged(row);
    viewport()->update();
}

bool CMyListCtrl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // Only the account list has tips, and they come from the installed text alone.
        if (controlId_ == ids::kAccountList && !tip_.isEmpty()) {
            auto* help = static_cast<QHelpEvent*>(event);
            QToolTip::showText(help->globalPos(), tipMarkup(tip_), viewport(), QRect(), kTipPopDownMs);
        } else {
            QToolTip::hideText();
        }
        // The event counts as handled even when no tip is shown, so the base class does not go on
        // to ask the model for one.
        return true;
    }
    return QTableView::viewportEvent(event);
}

void CMyListCtrl::mouseMoveEvent(QMouseEvent* event) {
    if (controlId_ == ids::kAccountList) updateTipFor(event->position().toPoint());
    QTableView::mouseMoveEvent(event);
}

// Prepares the tip for the row under the pointer, doing the work once per row and not on every
// move. The log column gives the last result, the name column the account's summary and presence
// line.
void CMyListCtrl::updateTipFor(const QPoint& viewportPos) {
    const QModelIndex index = indexAt(viewportPos);
    const int row = index.isValid() ? index.row() : -1;
    // Below the last row there is no index, so the column is taken from the x position. Moving
    // into that empty space under the log or name column therefore still clears the old tip.
    const int column = index.isValid() ? index.column() : columnAt(viewportPos.x());
    if (row == lastTipRow_) return;
    if (column != ids::kColumnLog && column != ids::kColumnName) return;
    // Recorded only after the column check, so crossing a row's other columns does not use up its
    // turn: the tip is still prepared once the log or name column is reached.
    lastTipRow_ = row;
    tip_.clear();
    // The account list may be unset or shorter than the table; such rows simply get no tip.
    if (row >= 0 && accounts_ && row < static_cast<int>(accounts_->size())) {
        const CAcc& account = (*accounts_)[static_cast<std::size_t>(row)];
        const auto lastResult = [&] { return lastResult_ ? lastResult_(static_cast<std::size_t>(row)) : Text(); };
        tip_ = column == ids::kColumnLog ? wrapTipText(fromText(lastResult()), kTipWidth) : fromText(account.summary);
        if (column == ids::kColumnName && presenceLine_) {
            if (const Text line = presenceLine_(static_cast<std::size_t>(row)); !line.empty())
                tip_ += QStringLiteral("\r\n") + fromText(line);
        }
    }
    // Closes a tip still showing for the previous row; the next tooltip event brings up the new
    // text.
    QToolTip::hideText();
}

// A press on empty space removes the mark, so a command on the marked row cannot act on one the
// user has clicked away from. A left or right press also ends the highlight left by a loss of
// focus.
void CMyListCtrl::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        if (row < 0) setSelectionMark(-1);
        clearDropHighlight();
    }
    QTableView::mousePressEvent(event);
    // Repeated after the base class has handled the press, so that no mark remains whatever it did
    // with the current index.
    if (row < 0) setSelectionMark(-1);
}

void CMyListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && index.isValid()) emit rowDoubleClicked(index.row());
}

// Keeps the marked row visibly selected while a menu or another window has the focus. The
// highlight lasts until a press or a deletion clears it.
void CMyListCtrl::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    const int mark = selectionMark();
    if (mark >= 0) {
        dropHighlightRow_ = mark;
        viewport()->update();
    }
}

void CMyListCtrl::clearDropHighlight() {
    if (dropHighlightRow_ < 0) return;
    dropHighlightRow_ = -1;
    viewport()->update();
}

// An explicitly set target wins; otherwise the nearest ancestor widget that implements
// CommandTarget is taken, or nullptr if there is none.
CommandTarget* CMyListCtrl::findCommandTarget() const {
    if (commandTarget_) return commandTarget_;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* target = dynamic_cast<CommandTarget*>(w)) return target;
    }
    return nullptr;
}

void CMyListCtrl::contextMenuEvent(QContextMenuEvent* event) {
    const int menuId = contextMenuFor(controlId_);
    CommandTarget* target = findCommandTarget();
    // Menus belong to the rows area; a right click on the header goes on to the parent.
    const bool onRows = event->reason() != QContextMenuEvent::Mouse || viewport()->geometry().contains(event->pos());
    if (menuId == 0 || !target || !onRows) {
        event->ignore();
        return;
    }
    std::unique_ptr<QMenu> menu(buildMenu(menuId, *target, this));
    QAction* chosen = menu->exec(event->globalPos());
    // The id is copied out before the menu goes, because chosen belongs to the menu and is
    // destroyed with it. Dismissing the menu gives 0.
    const int command = chosen ? chosen->data().toInt() : 0;
    menu.reset();
    // Asked again because the state may have changed while the menu was open. The menu is already
    // gone, so a command that opens a dialog does not run with it still alive.
    if (command != 0 && target->commandEnabled(command)) target->runCommand(command);
}

}  // namespace tavrel
