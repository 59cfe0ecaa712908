#pragma once
// Small pieces shared by the settings dialogs: text conversion, the page address check and
// controls that carry their numeric id as object name.
#include <QString>
#include <QStringList>
#include <string_view>

#include "settings/records.h"

class QBoxLayout;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tavrel {

inline QString toQ(std::u16string_view text) {
    return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}
inline Text fromQ(const QString& text) { return text.toStdU16String(); }

int lenientInt(const QString& text);

// "http://", dot-terminated host labels, a last label, at least one "/"-terminated segment.
bool isPageUrl(const QString& text);
// Four numbers separated by any character, a colon and a port, anywhere in the text.
bool containsProxyAddress(const QString& text);

// Lines of a multi-line edit, trimmed, up to (not including) the first empty one.
TextList readListUntilEmptyLine(const QString& text);
QString joinLines(const TextList& list);

// Moves the focus to the edit and selects its whole text.
void focusAndSelect(QLineEdit* edit);

// Controls named by their numeric id, so tests and screenshots can find them.
QLineEdit* makeEdit(QWidget* parent, int id, const QString& prompt = {});
QCheckBox* makeCheck(QWidget* parent, int id, const QString& text);
QRadioButton* makeRadio(QWidget* parent, int id, const QString& text);
QPushButton* makeButton(QWidget* parent, int id, const QString& text);
// Appends 确定 (1025, the default button, accepts) and 取消 (1019, rejects) to a button row.
void addOkCancel(QDialog* dialog, QBoxLayout* row);
QLabel* makeLabel(QWidget* parent, const QString& text, int id = 0);

// Prompt of an example address on the game host.
QString examplePage(const QString& prefix, const QString& path);

}  // namespace tavrel
