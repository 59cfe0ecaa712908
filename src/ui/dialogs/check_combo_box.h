#pragma once
// CCheckComboBox: a drop-down list whose entries carry check boxes. Clicking an entry toggles it
// and leaves the list open; Space toggles the current entry. The closed field shows the texts of
// the checked entries joined in entry order.
#include <QComboBox>
#include <vector>

namespace tavrel {

class CCheckComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CCheckComboBox(QWidget* parent = nullptr);

    // Adds an entry with its item value (a task id).
    void addEntry(const QString& text, int value);

    // Item values of the checked entries in checking order; one list shared by every combo.
    static const std::vector<int>& checkedIds();
    static void setCheckedIds(std::vector<int> ids);

    bool isValueChecked(int value) const;
    // Toggles the entry at row as a click would (also notifies checkedChanged).
    void toggleRow(int row);

    // The window text: checked entries in entry order, "<separator> " between them.
    QString text() const;
    // The user's list separator with trailing white space removed (";" when the locale has none).
    static QString listSeparator();

signals:
    void checkedChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    mutable QString cachedText_;
    mutable quint64 cachedGeneration_ = ~quint64{0};
};

}  // namespace tavrel
