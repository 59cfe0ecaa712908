/*
 * Drives dialogs from tests without a user: message boxes go to a recorder, settings go to a
 * temporary folder, and controls are found by their numeric object names. The recorder's handler
 * stays installed as long as the DialogTest object that holds it, and the earlier handler is put
 * back afterwards. The free helpers take the dialog as an argument, so plain TEST cases can use
 * them too.
 */
#include "dialog_fixture.h"

#include <QApplication>
#include <QTest>

namespace tavrel::test {

MessageRecorder::MessageRecorder() {
    // The lambda captures this, so the recorder must stay at one address until its destructor
    // swaps the handler out. Messages that aren't questions return true without using up an
    // answer: with answers {false}, a notice followed by a question still gives the question
    // false.
    previous_ = setMessageHandler([this](QWidget*, MessageKind kind, const QString& text) {
        messages.push_back({kind, text});
        if (kind != MessageKind::Question) return true;
        if (answers.empty()) return true;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

MessageRecorder::~MessageRecorder() { setMessageHandler(std::move(previous_)); }

QStringList MessageRecorder::texts() const {
    QStringList list;
    for (const Message& m : messages) list << m.text;
    return list;
}

DialogTest::DialogTest() { root->settingsFolder = folder.path().toStdString(); }

bool DialogTest::settingsFileExists() const { return std::filesystem::exists(root->settingsFile()); }

std::unique_ptr<CTavrelData> DialogTest::reload() const {
    auto fresh = std::make_unique<CTavrelData>();
    fresh->settingsFolder = root->settingsFolder;
    fresh->loadSettings();
    return fresh;
}

QLineEdit* edit(QWidget* dialog, int id) { return child<QLineEdit>(dialog, id); }

QStringList objectNames(std::initializer_list<int> ids) {
    QStringList names;
    for (int id : ids) names << QString::number(id);
    return names;
}

void setText(QWidget* dialog, int id, const QString& text) {
    QWidget* w = child(dialog, id);
    if (auto* line = qobject_cast<QLineEdit*>(w))
        line->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
        plain->setPlainText(text);
    else
        ADD_FAILURE() << "control " << id << " takes no text";
}

QString text(QWidget* dialog, int id) {
    QWidget* w = child(dialog, id);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) return plain->toPlainText();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text();
    // Reads labels and the like through Qt's property system; a widget without a text property
    // yields an empty string.
    return w != nullptr ? w->property("text").toString() : QString();
}

void click(QWidget* dialog, int id) {
    auto* button = child<QAbstractButton>(dialog, id);
    if (button == nullptr) return;
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(button->isEnabled()) << "control " << id << " is disabled";
    // Hidden buttons get click() instead, so a dialog that was never shown can still be driven.
    if (button->isVisible())
        QTest::mouseClick(button, Qt::LeftButton);
    else
        button->click();
}

void setChecked(QWidget* dialog, int id, bool on) {
    auto* button = child<QAbstractButton>(dialog, id);
    if (button != nullptr && button->isChecked() != on) button->click();
}

bool isChecked(QWidget* dialog, int id) {
    auto* button = child<QAbstractButton>(dialog, id);
    return button != nullptr && button->isChecked();
}

void showAndActivate(QWidget* dialog) {
    dialog->show();
    dialog->activateWindow();
    QApplication::setActiveWindow(dialog);
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
}

QWidget* focused(QWidget* dialog) {
    QWidget* w = QApplication::focusWidget();
    // Focus on the dialog itself also gives null, since a widget is not its own ancestor.
    return w != nullptr && dialog->isAncestorOf(w) ? w : nullptr;
}

QString q(const std::u16string& text) { return QString::fromStdU16String(text); }
std::u16string u(const QString& text) { return text.toStdU16String(); }

}  // namespace tavrel::test
