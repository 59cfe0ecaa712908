/*
 * Draws and drives a combo box whose entries can be ticked independently. The ticks are kept as
 * item values in one static list, and a generation counter tells each combo when its cached text
 * is out of date. Mouse and key events of the drop-down list pass through eventFilter() to
 * toggleRow(), which changes the list, bumps the counter, repaints and emits checkedChanged. The
 * delegate and paintEvent() read the shared state when they draw, so no check state is stored in
 * the model.
 */
#include "ui/dialogs/check_combo_box.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavrel {
namespace {

// One list for the whole process: loading ticks for one combo replaces those of every other, so
// two combos cannot hold different selections at the same time.
std::vector<int>& sharedIds() {
    static std::vector<int> ids;
    return ids;
}

// Bumped on every change of the shared list, so each combo knows when its text is stale.
quint64& idsGeneration() {
    static quint64 generation = 0;
    return generation;
}

// Draws the check box of an entry by asking the combo at paint time, so a repaint is enough to
// show a changed tick.
class CheckDelegate : public QStyledItemDelegate {
public:
    explicit CheckDelegate(CCheckComboBox* combo) : QStyledItemDelegate(combo), combo_(combo) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics metrics(option.font);
        // Sets a lower bound for the row height: with a font height of 15 and leading of 0, a row
        // gets at least 17 pixels.
        size.setHeight(std::max(size.height(), metrics.height() + metrics.leading() + 2));
        return size;
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->features |= QStyleOptionViewItem::HasCheckIndicator;
        // addItem() keeps the value passed to it under Qt::UserRole, so this is the id given to
        // addEntry().
        option->checkState = combo_->isValueChecked(index.data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked;
        option->text = QLatin1Char(' ') + option->text;
        option->textElideMode = Qt::ElideRight;
    }

private:
    CCheckComboBox* combo_;
};

}  // namespace

CCheckComboBox::CCheckComboBox(QWidget* parent) : QComboBox(parent) {
    // The view must be replaced before the delegate is set, since setItemDelegate() acts on the
    // view current at that moment.
    setView(new QListView(this));
    setItemDelegate(new CheckDelegate(this));
    // Filters installed after the popup's own, so they see the events first.
    view()->installEventFilter(this);
    view()->viewport()->installEventFilter(this);
    setCurrentIndex(-1);
    // The field never shows a single chosen entry, only the joined text.
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index == -1) return;
        // Without the blocker, resetting the index would emit the signal again from inside its own
        // handler.
        const QSignalBlocker blocker(this);
        setCurrentIndex(-1);
    });
    connect(this, &CCheckComboBox::checkedChanged, this, [this] { setToolTip(text()); });
}

// QComboBox selects the first item added to an empty box, so the index is put back to -1 after
// adding.
void CCheckComboBox::addEntry(const QString& text, int value) {
    addItem(text, value);
    const QSignalBlocker blocker(this);
    setCurrentIndex(-1);
    // The generation counter follows ticks, not entries. Resetting the cached value forces a
    // rebuild, in case the new entry's id is already ticked.
    cachedGeneration_ = ~quint64{0};
    setToolTip(this->text());
}

const std::vector<int>& CCheckComboBox::checkedIds() { return sharedIds(); }

// Emits no checkedChanged; a combo notices the new generation when text() is next called, for
// instance while painting.
void CCheckComboBox::setCheckedIds(std::vector<int> ids) {
    sharedIds() = std::move(ids);
    ++idsGeneration();
}

bool CCheckComboBox::isValueChecked(int value) const {
    const auto& ids = sharedIds();
    return std::find(ids.begin(), ids.end(), value) != ids.end();
}

void CCheckComboBox::toggleRow(int row) {
    // Also catches the -1 that Space passes when the list has no current entry.
    if (row < 0 || row >= count()) return;
    const int value = itemData(row).toInt();
    auto& ids = sharedIds();
    const auto found = std::find(ids.begin(), ids.end(), value);
    if (found != ids.end())
        ids.erase(found);
    else
        ids.push_back(value);
    ++idsGeneration();
    const QModelIndex index = model()->index(row, modelColumn(), rootModelIndex());
    // Two repaints are needed: this one for the row in the open list, the next for the joined text
    // in the closed field.
    view()->viewport()->update(view()->visualRect(index));
    update();
    emit checkedChanged();
}

QString CCheckComboBox::listSeparator() {
    QString separator;
#ifdef _WIN32
    wchar_t buffer[8] = {};
    // The size of 8 includes the terminating zero; a result of 0 means failure and leaves the
    // separator empty for the fallback below.
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SLIST, buffer, 8) > 0) separator = QString::fromWCharArray(buffer);
#endif
    // Linux has no locale list separator.
    while (!separator.isEmpty() && separator.back().isSpace()) separator.chop(1);
    if (separator.isEmpty()) separator = QStringLiteral(";");
    return separator;
}

// Walks the rows rather than the id list, which gives entry order: with entries A, B, C, ticking C
// and then A yields "A; C" when the separator is ";". Ticked ids without an entry are left out.
QString CCheckComboBox::text() const {
    if (cachedGeneration_ != idsGeneration()) {
        QStringList parts;
        for (int row = 0; row < count(); ++row)
            if (isValueChecked(itemData(row).toInt())) parts << itemText(row);
        cachedText_ = parts.join(listSeparator() + QLatin1Char(' '));
        cachedGeneration_ = idsGeneration();
    }
    return cachedText_;
}

// The current index is -1, so the style has no text of its own to draw; the joined text is put
// into the option, shortened to the width of the edit field.
void CCheckComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentIcon = QIcon();
    option.currentText = fontMetrics().elidedText(QLatin1Char(' ') + text(), Qt::ElideRight, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// Mouse events arrive at the viewport and key events at the view, hence the two branches.
// Returning true stops an event there.
bool CCheckComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view()->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                const QModelIndex index = view()->indexAt(mouse->position().toPoint());
                if (index.isValid()) toggleRow(index.row());
            }
            // The press goes on to the list, which moves its current entry.
            return false;
        }
        case QEvent::MouseButtonRelease:
            // A release would close the list; swallowing it keeps the list open for more clicks.
            return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        default: break;
        }
    } else if (watched == view() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space) {
            toggleRow(view()->currentIndex().row());
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

}  // namespace tavrel
