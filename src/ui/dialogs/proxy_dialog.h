#pragma once
// CProxySettingDlg (代理设置) edits the proxy list; CProxyDlg adds or edits one proxy and can
// measure how fast it answers through the test handed in by the caller.
#include <QDialog>
#include <functional>
#include <string_view>

#include "net/proxy_test.h"
#include "settings/records.h"
#include "settings/run_choices.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QThread;

namespace tavrel {

class DialogList;

// The network half of 测试: reaches a public web host through the proxy and grades the time.
using ProxyTester = std::function<ProxyTestResult(std::u16string_view proxyText)>;

class CProxyDlg : public QDialog {
    Q_OBJECT
public:
    // editMode 1 edits rows[markedRow]; rows are the texts of the parent list.
    CProxyDlg(QWidget* parent, int editMode, QStringList rows, int markedRow, ProxyTester tester);
    ~CProxyDlg() override;

    QString proxyText() const { return result_; }

    void test();  // 测试
    void accept() override;

private:
    bool checkFormat(const QString& text);
    void showStatus(const QString& text, std::uint32_t rgb);

    int editMode_;
    QStringList rows_;
    int markedRow_;
    ProxyTester tester_;
    QString result_;
    QLineEdit* edit_ = nullptr;  // 1046
    QPushButton* testButton_ = nullptr;  // 1047
    QLabel* status_ = nullptr;  // 1048
    QThread* testThread_ = nullptr;
};

class CProxySettingDlg : public QDialog {
    Q_OBJECT
public:
    CProxySettingDlg(QWidget* parent, CTavrelData& root, ProxyTester tester);

    void addProxy();  // 32821
    void editProxy();  // 32822
    void deleteProxy();  // 32823
    void clearProxies();  // 32799
    void save();  // 1004

private:
    QStringList rows() const;
    void applyEnabling();

    CTavrelData& root_;
    ProxyTester tester_;
    DialogList* list_ = nullptr;  // 1042
    QCheckBox* useProxy_ = nullptr;  // 1044
    QLineEdit* accountsPerIp_ = nullptr;  // 1043
    // The runner choices as the file held them when the dialog opened: written back only when
    // changed, so a file the user broke by hand stops only a save that would lose it.
    RunChoices choices_;
    QCheckBox* walksPerAddress_ = nullptr;  // 1103
    QCheckBox* failover_ = nullptr;  // 1104
    QMenu* menu_ = nullptr;  // 145
};

}  // namespace tavrel
