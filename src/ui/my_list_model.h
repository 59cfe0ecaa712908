#pragma once
// Table model behind the shared list control: rows of cell texts, the columns' headers and
// alignment, and each row's background from the row colours. Lives on the user-interface thread;
// only the row count may be read from other threads.
#include <QAbstractTableModel>
#include <QStringList>
#include <atomic>
#include <vector>

namespace tavrel {

class RowColors;

struct ListColumn {
    QString header;
    Qt::Alignment alignment = Qt::AlignLeft;
    int width = 0;
};

class CMyListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CMyListModel(const RowColors& colors, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    int addColumn(const ListColumn& column);
    const ListColumn& column(int index) const { return columns_.at(static_cast<std::size_t>(index)); }

    // Row operations: the index of the inserted row, or -1 / false when out of range.
    int insertRowAt(int row, const QString& firstText);
    bool removeRowAt(int row);
    void removeAllRows();
    bool setText(int row, int column, const QString& text);
    QString text(int row, int column) const;

    // Safe from any thread.
    int rowCountAnyThread() const { return rowCountMirror_.load(); }

    // Repaints a row after its colour changed.
    void rowColorChanged(int row);

private:
    const RowColors& colors_;
    std::vector<ListColumn> columns_;
    std::vector<QStringList> rows_;
    std::atomic<int> rowCountMirror_{0};
};

}  // namespace tavrel
