/*
 * Asks for one proxy address, either new or replacing a marked row, and can time it before it is
 * accepted. The constructor settles the mode and builds the widgets. Testing and accepting share
 * one format check, but only accepting trims the text and looks for duplicates. A test runs on its
 * own thread and reports back through a shared result, while an accepted text is kept in result_
 * for the caller to read after exec().
 */
#include "ui/dialogs/proxy_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <memory>

#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/message_box.h"

namespace tavrel {
namespace {

// Example used by the prompt and the format message.
const QString kExampleProxy = QStringLiteral("127.0.0.1:8080");

}  // namespace

CProxyDlg::CProxyDlg(QWidget* parent, int editMode, QStringList rows, int markedRow, ProxyTester tester)
    : QDialog(parent), editMode_(editMode), rows_(std::move(rows)), markedRow_(markedRow), tester_(std::move(tester)) {
    // An edit needs a row that exists. With any other mark, such as the -1 passed when adding, the
    // dialog falls back to adding, so rows_[markedRow_] below is never read out of range.
    if (markedRow_ < 0 || markedRow_ >= rows_.size()) editMode_ = 0;
    setObjectName(QString::number(ids::kProxyDialog));
    setWindowTitle(editMode_ == 1 ? QStringLiteral("编辑代理") : QStringLiteral("增加代理"));

    edit_ = makeEdit(this, ids::kProxyAddress, QStringLiteral("例:") + kExampleProxy);
    edit_->setMinimumWidth(edit_->fontMetrics().horizontalAdvance(QStringLiteral("例:000.000.000.000:00000")) + 24);
    testButton_ = makeButton(this, ids::kProxyTestButton, QStringLiteral("测试"));
    status_ = makeLabel(this, QString(), ids::kProxyStatus);
    // Room for the longest result is reserved up front, because the fixed-size layout would
    // otherwise resize the dialog as the status text changes.
    status_->setMinimumWidth(
        status_->fontMetrics().horizontalAdvance(QStringLiteral("连接成功 耗时：00000ms 速度：比较快")));
    QPushButton* ok = makeButton(this, ids::kSaveButton, QStringLiteral("确定"));
    ok->setDefault(true);
    QPushButton* cancel = makeButton(this, ids::kCancelButton, QStringLiteral("取消"));

    auto* row = new QHBoxLayout;
    row->addWidget(makeLabel(this, QStringLiteral("代理IP端口：")));
    row->addWidget(edit_, 1);
    row->addWidget(testButton_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* top = new QVBoxLayout(this);
    top->addLayout(row);
    top->addLayout(buttons);
    top->setSizeConstraint(QLayout::SetFixedSize);

    connect(testButton_, &QPushButton::clicked, this, &CProxyDlg::test);
    connect(ok, &QPushButton::clicked, this, &CProxyDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CProxyDlg::reject);

    if (editMode_ == 1) edit_->setText(rows_[markedRow_]);
}

CProxyDlg::~CProxyDlg() = default;

// Tells the user and puts the focus back on the address when the text does not pass, so callers
// only have to return on false.
bool CProxyDlg::checkFormat(const QString& text) {
    if (containsProxyAddress(text)) return true;
    inform(this, QStringLiteral("代理IP格式错误，请重新输入！\r\n例：") + kExampleProxy);
    focusAndSelect(edit_);
    return false;
}

void CProxyDlg::showStatus(const QString& text, std::uint32_t rgb) {
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgb(static_cast<QRgb>(rgb)));
    status_->setPalette(palette);
    status_->setText(text);
}

void CProxyDlg::test() {
    const QString text = edit_->text();  // tested as typed
    if (!checkFormat(text)) return;
    // One test at a time: testThread_ stays set until the finished handler clears it. Without a
    // tester the button does nothing.
    if (!tester_ || testThread_ != nullptr) return;
    showStatus(QStringLiteral("连接中..."), 0x19'19'70);
    // The exchange runs off the window's thread so the dialog keeps painting; the thread owns
    // its copies and outlives the dialog if the user closes it meanwhile.
    auto outcome = std::make_shared<ProxyTestResult>();
    testThread_ = QThread::create([outcome, tester = tester_, proxy = fromQ(text)] { *outcome = tester(proxy); });
    testButton_->setEnabled(false);
    connect(testThread_, &QThread::finished, testThread_, &QObject::deleteLater);
    // Using this as context runs the handler on the window's thread and drops it if the dialog is
    // destroyed first. The thread still deletes itself through the other connection.
    connect(testThread_, &QThread::finished, this, [this, outcome] {
        testThread_ = nullptr;
        testButton_->setEnabled(true);
        showStatus(toQ(outcome->text), outcome->color);
    });
    testThread_->start();
}

// Closes the dialog only when every check passes; otherwise it stays open with the trimmed text.
void CProxyDlg::accept() {
    const QString text = edit_->text().trimmed();
    edit_->setText(text);
    // The limit concerns adding only: with five rows a sixth is refused, yet any of the five can
    // still be edited.
    if (editMode_ == 0 && rows_.size() >= 5) {
        inform(this, QStringLiteral("代理数量最多允许设置5个，增加失败！"));
        return;
    }
    if (!checkFormat(text)) return;
    for (int row = 0; row < rows_.size(); ++row) {
        // The row being edited is skipped, so confirming it unchanged is not reported as a
        // duplicate of itself.
        if (editMode_ == 1 && row == markedRow_) continue;
        if (rows_[row] == text) {
            inform(this, QStringLiteral("该代理已经存在，请重新输入！"));
            focusAndSelect(edit_);
            return;
        }
    }
    result_ = text;
    QDialog::accept();
}

}  // namespace tavrel
