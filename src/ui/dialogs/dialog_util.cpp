/*
 * Converts and checks the text typed into the settings dialogs and creates their controls. The two
 * address checks go through matches, which hands the converted text to a Pattern and drops the
 * captured groups. List edits use readListUntilEmptyLine and joinLines as a pair: one entry per
 * line in both directions. The make functions give the control a parent, which owns it, but leave
 * placing it in a layout to the caller.
 */
#include "ui/dialogs/dialog_util.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <vector>

#include "text/pattern.h"
#include "ui/dialogs/dialog_ids.h"

namespace tavrel {
namespace {

bool matches(const Pattern& pattern, const QString& text) {
    std::vector<MatchGroup> groups;
    const Text input = fromQ(text);
    return pattern.match(input, groups);
}

// Host name used in the example addresses of the prompts; never stored.
constexpr auto kExampleHost = "http://jh.example.com";

}  // namespace

// The explicit view selects the other overload; the temporary text lives until that call has
// returned.
int lenientInt(const QString& text) { return lenientInt(std::u16string_view(fromQ(text))); }

bool isPageUrl(const QString& text) {
    // For host a.b.c with path d/e.asp, the first group takes "a." and "b.", the second "c/" and
    // "d/", and the tail "e.asp". A host without a dot, or one followed by a port, fails.
    static const Pattern pattern(u"^http://([A-Za-z0-9_\\+\\-]+\\.)+([A-Za-z0-9_\\+\\-]+/)+.*");
    return matches(pattern, text);
}

bool containsProxyAddress(const QString& text) {
    static const Pattern pattern(u"[0-9]+.[0-9]+.[0-9]+.[0-9]+:[0-9]+");
    return matches(pattern, text);
}

TextList readListUntilEmptyLine(const QString& text) {
    TextList list;
    QString normalised = text;
    // Pairs go first: replacing a lone \r first would turn \r\n into two breaks, and the empty
    // line between them would end the list after one entry.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& line : normalised.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty()) break;
        list.push_back(fromQ(trimmed));
    }
    return list;
}

QString joinLines(const TextList& list) {
    QStringList lines;
    for (const Text& entry : list) lines << toQ(entry);
    return lines.join(QLatin1Char('\n'));
}

void focusAndSelect(QLineEdit* edit) {
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

QLineEdit* makeEdit(QWidget* parent, int id, const QString& prompt) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setPlaceholderText(prompt);
    return edit;
}

QCheckBox* makeCheck(QWidget* parent, int id, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QString::number(id));
    return box;
}

QRadioButton* makeRadio(QWidget* parent, int id, const QString& text) {
    auto* radio = new QRadioButton(text, parent);
    radio->setObjectName(QString::number(id));
    return radio;
}

QPushButton* makeButton(QWidget* parent, int id, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::number(id));
    // Buttons in a QDialog are auto-default otherwise, and Enter would press the focused one
    // instead of the dialog's default button.
    button->setAutoDefault(false);
    return button;
}

void addOkCancel(QDialog* dialog, QBoxLayout* row) {
    QPushButton* ok = makeButton(dialog, ids::kOkButton, QStringLiteral("确定"));
    ok->setDefault(true);
    QPushButton* cancel = makeButton(dialog, ids::kCancelButton, QStringLiteral("取消"));
    row->addWidget(ok);
    row->addWidget(cancel);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
}

QLabel* makeLabel(QWidget* parent, const QString& text, int id) {
    auto* label = new QLabel(text, parent);
    if (id != 0) label->setObjectName(QString::number(id));
    return label;
}

QString examplePage(const QString& prefix, const QString& path) { return prefix + QLatin1String(kExampleHost) + path; }

}  // namespace tavrel
