/*
 * Stores the table as one QStringList per row beside a list of columns, and answers the view's
 * queries from them. Row backgrounds are not stored here: data() looks them up in the RowColors
 * object passed in by reference, so that object must outlive the model, and whoever changes a
 * colour must call rowColorChanged for a repaint. Each structural change runs between Qt's begin
 * and end notifications, with the atomic row count updated before the end call, so slots reacting
 * to it read the new count.
 */
#include "ui/my_list_model.h"

#include <QBrush>
#include <QColor>

#include "ui/row_colors.h"

namespace tavrel {

CMyListModel::CMyListModel(const RowColors& colors, QObject* parent) : QAbstractTableModel(parent), colors_(colors) {}

// A valid parent means a cell is asked for children; a flat table answers 0.
int CMyListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CMyListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant CMyListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    switch (role) {
    case Qt::DisplayRole: return text(index.row(), index.column());
    // The flags are combined into a plain int for the variant: AlignHCenter (4) with AlignVCenter
    // (128) gives 132.
    case Qt::TextAlignmentRole: return (column(index.column()).alignment | Qt::AlignVCenter).toInt();
    case Qt::BackgroundRole:
        if (auto rgb = colors_.colorOf(index.row())) return QBrush(QColor::fromRgb(*rgb));
        return {};
    default: return {};
    }
}

QVariant CMyListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    switch (role) {
    case Qt::DisplayRole: return column(section).header;
    case Qt::TextAlignmentRole: return (column(section).alignment | Qt::AlignVCenter).toInt();
    default: return {};
    }
}

Qt::ItemFlags CMyListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

int CMyListModel::addColumn(const ListColumn& column) {
    const int at = columnCount();
    beginInsertColumns({}, at, at);
    columns_.push_back(column);
    // Existing rows grow by one empty cell, because text() and setText() check a column only
    // against columnCount() before indexing into the row.
    for (QStringList& row : rows_) row.append(QString());
    endInsertColumns();
    return at;
}

int CMyListModel::insertRowAt(int row, const QString& firstText) {
    if (row < 0) return -1;
    // A row past the end is appended: with 3 rows, asking for 10 inserts at 3 and returns 3, so
    // callers should use the returned index.
    if (row > rowCount()) row = rowCount();
    beginInsertRows({}, row, row);
    QStringList cells;
    for (int c = 0; c < columnCount(); ++c) cells.append(QString());
    // Without columns the row has no cells and firstText is dropped.
    if (!cells.isEmpty()) cells[0] = firstText;
    rows_.insert(rows_.begin() + row, cells);
    rowCountMirror_.store(static_cast<int>(rows_.size()));
    endInsertRows();
    return row;
}

bool CMyListModel::removeRowAt(int row) {
    if (row < 0 || row >= rowCount()) return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    rowCountMirror_.store(static_cast<int>(rows_.size()));
    endRemoveRows();
    return true;
}

void CMyListModel::removeAllRows() {
    beginResetModel();
    rows_.clear();
    rowCountMirror_.store(0);
    endResetModel();
}

bool CMyListModel::setText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
    QString& cell = rows_[static_cast<std::size_t>(row)][column];
    // Unchanged text counts as success but emits nothing, which spares the view a repaint; false
    // means only an index out of range.
    if (cell == text) return true;
    cell = text;
    const QModelIndex changed = index(row, column);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
    return true;
}

QString CMyListModel::text(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    return rows_[static_cast<std::size_t>(row)].at(column);
}

void CMyListModel::rowColorChanged(int row) {
    if (row < 0 || row >= rowCount() || columnCount() == 0) return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::BackgroundRole});
}

}  // namespace tavrel
