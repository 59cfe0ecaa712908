#pragma once
// The main window's report-view account list (control 1003): coloured rows, the account tooltips
// and the account menu. The settings dialogs' lists are DialogList.
#include <QTableView>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "settings/records.h"
#include "ui/row_colors.h"

namespace tavrel {

class CMyListModel;
class CommandTarget;

// Breaks text into pieces of width characters joined by "\r\n"; no break after the last piece.
QString wrapTipText(const QString& text, int width = 96);

class CMyListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CMyListCtrl(int controlId, QWidget* parent = nullptr);
    ~CMyListCtrl() override;

    int controlId() const { return controlId_; }

    // Appends a column; width in pixels (0 hides the column).
    int insertColumn(const QString& header, Qt::Alignment alignment, int width);

    // Rows (user-interface thread only, except itemCount).
    int insertItem(int row, const QString& firstText);
    bool deleteItem(int row);
    void deleteAllItems();
    QString itemText(int row, int column) const;
    void setItemText(int row, int column, const QString& text);
    int itemCount() const;

    // The marked row (-1: none): the row last clicked or moved to with the keyboard.
    int selectionMark() const;
    void setSelectionMark(int row);
    // Marks row, selects it and scrolls it into view.
    void selectItem(int row);

    // Row colours (0xRRGGBB).
    void setRowColor(int row, std::uint32_t rgb);
    std::optional<std::uint32_t> rowColor(int row) const { return rowColors_.colorOf(row); }
    std::size_t rowColorEntries() const { return rowColors_.entryCount(); }

    // Source of the account list's tooltips (summary over 账号, last result over 操作日志).
    void setAccounts(const std::vector<CAcc>* accounts) { accounts_ = accounts; }
    // The 操作日志 tooltip of an account row: the engine's last result of that account.
    void setLastResults(std::function<std::u16string(std::size_t row)> lastResult) {
        lastResult_ = std::move(lastResult);
    }
    // A line added under the 账号 tooltip while the engine runs (empty: none).
    void setPresenceLines(std::function<std::u16string(std::size_t row)> line) { presenceLine_ = std::move(line); }
    int lastTipRow() const { return lastTipRow_; }
    // The tooltip text installed for the whole control (plain text, lines broken by "\r\n").
    QString installedTip() const { return tip_; }

    // Receives the commands of the context menu; by default the nearest parent that is one.
    void setCommandTarget(CommandTarget* target) { commandTarget_ = target; }

    // The row kept highlighted while another control has the focus (-1: none).
    int dropHighlightRow() const { return dropHighlightRow_; }

signals:
    // Double click on a row (never on an empty area).
    void rowDoubleClicked(int row);

protected:
    bool viewportEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void updateTipFor(const QPoint& viewportPos);
    void clearDropHighlight();
    CommandTarget* findCommandTarget() const;

    int controlId_;
    RowColors rowColors_;
    CMyListModel* model_;
    const std::vector<CAcc>* accounts_ = nullptr;
    std::function<std::u16string(std::size_t row)> lastResult_;
    std::function<std::u16string(std::size_t row)> presenceLine_;
    CommandTarget* commandTarget_ = nullptr;
    int lastTipRow_ = -1;
    QString tip_;
    int dropHighlightRow_ = -1;
};

}  // namespace tavrel
