#include "ui/window_host.h"

#include <QAbstractButton>
#include <QTimer>
#include <unordered_map>

#include "ui/dialogs/message_box.h"
#include "ui/my_list_ctrl.h"
#include "ui/tavrel_dlg.h"

namespace tavrel {

WindowHost::WindowHost(CTavrelDlg& window) : QObject(&window), window_(window), drainTimer_(new QTimer(this)) {
    drainTimer_->setSingleShot(true);
    drainTimer_->setInterval(kDrainMilliseconds);
    connect(drainTimer_, &QTimer::timeout, this, [this] { drain(); });
}

WindowHost::~WindowHost() {
    if (rows_) rows_->setListener(nullptr);
}

void WindowHost::attachRows(RowStore* rows) {
    if (rows_) rows_->setListener(nullptr);
    rows_ = attached_ ? rows : nullptr;
    if (!rows_) return;
    // On an engine thread: only a queued wake-up, which starts the gathering time.
    rows_->setListener([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!drainTimer_->isActive()) drainTimer_->start();
            },
            Qt::QueuedConnection);
    });
    drain();
}

int WindowHost::rowCount() const { return window_.accountList().itemCount(); }

void WindowHost::drain() {
    if (!rows_) return;
    drainTimer_->stop();
    for (std::vector<RowChange> batch = rows_->take(); !batch.empty(); batch = rows_->take()) apply(batch);
    // A box waits for the user: changes that come meanwhile are shown by the drains of its event
    // loop, and the messages behind it wait for it to close.
    if (showing_) return;
    showing_ = true;
    while (!messages_.empty() && attached_) {
        const std::u16string text = std::move(messages_.front());
        messages_.pop_front();
        inform(&window_, QString::fromStdU16String(text));
    }
    showing_ = false;
}

// Only the last write of a cell or a row's colour in the batch reaches the list.
void WindowHost::apply(std::vector<RowChange>& batch) {
    const auto key = [](const RowChange& c) {
        const std::uint64_t kind = c.kind == RowChange::Kind::Cell ? 0 : 1;
        const auto column = static_cast<std::uint64_t>(c.kind == RowChange::Kind::Cell ? c.column & 0xFFFF : 0);
        return (kind << 48) | (column << 32) | static_cast<std::uint32_t>(c.row);
    };
    std::unordered_map<std::uint64_t, std::size_t> last;
    last.reserve(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (batch[i].kind == RowChange::Kind::Cell || batch[i].kind == RowChange::Kind::Color) last[key(batch[i])] = i;
    CMyListCtrl& list = window_.accountList();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        RowChange& c = batch[i];
        switch (c.kind) {
        case RowChange::Kind::Cell:
            if (last[key(c)] == i) list.setItemText(c.row, c.column, QString::fromStdU16String(c.text));
            break;
        case RowChange::Kind::Color:
            if (last[key(c)] == i) list.setRowColor(c.row, c.rgb);
            break;
        case RowChange::Kind::Enable:
            if (QAbstractButton* button = window_.button(c.row)) button->setEnabled(c.column != 0);
            break;
        case RowChange::Kind::Message: messages_.push_back(std::move(c.text)); break;
        }
    }
}

void WindowHost::detach() {
    attached_ = false;
    drainTimer_->stop();
    messages_.clear();
    if (rows_) rows_->setListener(nullptr);
    rows_ = nullptr;
}

}  // namespace tavrel
