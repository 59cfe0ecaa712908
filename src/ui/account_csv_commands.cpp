// 导入账号 / 导出账号 of the account menu: the account list as CSV, as the headless runner's
// import and export commands do it. Refused while the engine runs, like adding accounts.
#include <QString>

#include "settings/account_csv.h"
#include "ui/dialog_launcher.h"
#include "ui/dialogs/message_box.h"
#include "ui/tavrel_dlg.h"

namespace tavrel {
namespace {

// Keeps the message box short: with 12 problems, ten are listed and a last line gives the total of
// 12.
constexpr std::size_t kProblemsShown = 10;

}  // namespace

// All or nothing: mergeAccounts is reached only when the reader reported no problem, so one bad
// row keeps the good ones out too. A cancelled file choice comes back as an empty path and ends
// the command silently.
void CTavrelDlg::importAccountsCommand() {
    const std::filesystem::path file = launcher_->chooseCsvFile(*this, false);
    if (file.empty()) return;
    std::vector<CsvProblem> problems;
    const auto rows = readAccountCsvFile(file, root_.tasks, problems);
    if (!problems.empty()) {
        QString text = QStringLiteral("导入失败，账号列表未改动：");
        for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i) {
            text += QStringLiteral("\r\n");
            if (problems[i].line > 0) text += QStringLiteral("第%1行: ").arg(problems[i].line);
            text += QString::fromStdString(problems[i].text);
        }
        if (problems.size() > kProblemsShown) text += QStringLiteral("\r\n……共%1处错误").arg(problems.size());
        inform(this, text);
        return;
    }
    const ImportCount count = mergeAccounts(root_, rows);
    refreshAccountList();
    inform(this, QStringLiteral("导入完成：新增%1个账号，更新%2个账号。").arg(count.added).arg(count.updated));
}

void CTavrelDlg::exportAccountsCommand() {
    const std::filesystem::path file = launcher_->chooseCsvFile(*this, true);
    if (file.empty()) return;
    // Answering no doesn't cancel the export; the file is still written, with withPasswords false.
    // Only an empty path above stops it before writing.
    const bool withPasswords = confirm(this, QStringLiteral("导出文件中包含密码吗？（包含密码的文件只有本用户可读）"));
    std::string error;
    if (!writeAccountCsvFile(file, root_, withPasswords, error)) {
        inform(this, QStringLiteral("导出失败：") + QString::fromStdString(error));
        return;
    }
    inform(this, QStringLiteral("已导出%1个账号。").arg(root_.accounts.size()));
}

}  // namespace tavrel
