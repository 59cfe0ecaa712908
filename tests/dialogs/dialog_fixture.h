#pragma once
// Shared pieces of the dialog tests: a settings root in a temporary folder, a recorder that
// answers the message boxes, and look-ups of controls by their numeric id.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <deque>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "settings/records.h"
#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/message_box.h"

namespace tavrel::test {

struct Message {
    MessageKind kind;
    QString text;
};

// Records every message; questions are answered from `answers` (Yes when it runs dry).
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    std::vector<Message> messages;
    std::deque<bool> answers;
    QStringList texts() const;
    QString last() const { return messages.empty() ? QString() : messages.back().text; }

private:
    MessageHandler previous_;
};

class DialogTest : public ::testing::Test {
protected:
    DialogTest();
    std::unique_ptr<CTavrelData> root = std::make_unique<CTavrelData>();
    QTemporaryDir folder;
    MessageRecorder recorder;

    bool settingsFileExists() const;
    // A fresh root read from the settings file.
    std::unique_ptr<CTavrelData> reload() const;
};

template <typename T = QWidget>
T* child(QWidget* dialog, int id) {
    T* found = dialog->findChild<T*>(QString::number(id));
    EXPECT_NE(found, nullptr) << "no control " << id;
    return found;
}

QLineEdit* edit(QWidget* dialog, int id);
void setText(QWidget* dialog, int id, const QString& text);
QString text(QWidget* dialog, int id);
void click(QWidget* dialog, int id);  // a real mouse click on the button
void setChecked(QWidget* dialog, int id, bool on);  // clicks when the state differs
bool isChecked(QWidget* dialog, int id);
// Object names of the controls with these ids, for comparing a focus walk.
QStringList objectNames(std::initializer_list<int> ids);
// The widget with the keyboard focus inside the dialog (the dialog is shown and activated).
QWidget* focused(QWidget* dialog);
void showAndActivate(QWidget* dialog);

QString q(const std::u16string& text);
std::u16string u(const QString& text);

}  // namespace tavrel::test
