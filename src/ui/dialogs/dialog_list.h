#pragma once
// Report-style list of the settings dialogs (proxies, tasks, nodes). The marked row is the
// current row while it is selected; pressing an empty area clears it, as the user expects
// from the account list of the main window.
#include <QTableWidget>

class QMenu;

namespace tavrel {

class DialogList : public QTableWidget {
    Q_OBJECT
public:
    DialogList(QWidget* parent, int id, const QStringList& headers, const QList<int>& widths, bool grid);

    int markedRow() const;
    void markRow(int row);  // selects, scrolls into view and makes it current
    void clearMark();

    int appendRow(const QStringList& cells);
    void setRowTexts(int row, const QStringList& cells);
    QString cellText(int row, int column) const;

    // Shown on a right click (or the menu key) with the list's parent as command owner.
    void setContextMenu(QMenu* menu) { menu_ = menu; }

signals:
    // The user moved the mark to a row with the mouse or the keyboard.
    void rowChosen(int row);
    // The user pressed the left button on an empty area.
    void emptyAreaPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QMenu* menu_ = nullptr;
};

}  // namespace tavrel
