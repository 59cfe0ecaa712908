/*
 * Tells the user how loading, locking and saving the settings went, on stderr in English and in a
 * message box in Chinese. Successful results return without a word, apart from passwords that
 * cannot be opened after a load. The load report also acts on the disk: it moves a file that could
 * not be read aside and keeps a copy of a damaged one. It therefore has to run before the next
 * save, which would overwrite the original.
 */
#include "app/settings_messages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <QStringList>

#include "settings/password_protection.h"
#include "ui/dialogs/message_box.h"

namespace tavrel {
namespace {

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Accounts whose stored password no longer opens: named on stderr and in one message, so that a
// damaged password is typed again instead of failing every login unexplained.
void reportUnopenedPasswords(QWidget* parent, const CTavrelData& root) {
    // The result holds indices into root.accounts, so the list must not change before the loop
    // below has read the names.
    const auto unopened = accountsWithUnopenedPasswords(root.accounts);
    if (unopened.empty()) return;
    QStringList names;
    for (const std::size_t i : unopened) {
        const QString name = QString::fromStdU16String(root.accounts[i].name);
        names << name;
        std::fprintf(stderr,
                     "tavrel: the password of account %s cannot be opened (damaged, or protected with another "
                     "key); type it again\n",
                     name.toUtf8().constData());
    }
    // A problem with the key itself goes to stderr only; the message box names just the accounts.
    const std::string problem = PasswordProtector::keyProblem(false);
    if (!problem.empty()) std::fprintf(stderr, "tavrel: %s\n", problem.c_str());
    inform(parent, QStringLiteral("以下账号的密码无法解开（已损坏或由另一个密钥加密），请重新输入密码：\n%1")
                       .arg(names.join(QStringLiteral("、"))));
}

}  // namespace

// Passwords are checked only for complete and damaged loads, the outcomes that can have read
// accounts. A damaged load can thus give two messages: first the accounts to retype, then the
// damage. Complete and missing end early, since neither has a file problem to report.
void reportSettingsLoad(QWidget* parent, const CTavrelData& root, const SettingsLoad& load) {
    using Outcome = SettingsLoad::Outcome;
    if (load.outcome == Outcome::complete || load.outcome == Outcome::damaged) reportUnopenedPasswords(parent, root);
    if (load.outcome == Outcome::complete || load.outcome == Outcome::missing) return;
    // Written before any file is moved or copied, so stderr has the cause ahead of what was done
    // about it.
    std::fprintf(stderr, "tavrel: %s\n", describeLoad(load, root.settingsFile()).c_str());
    const QString file = pathText(root.settingsFile());
    QString text;
    switch (load.outcome) {
    case Outcome::notAFile:
        text = QStringLiteral("设置文件 %1 不是一个文件（可能是文件夹），程序以默认设置启动。").arg(file);
        break;
    case Outcome::tooLarge:
    case Outcome::unreadable: {
        text = load.outcome == Outcome::tooLarge
                   ? QStringLiteral("设置文件 %1 过大（%2 字节），不是设置文件，程序以默认设置启动。")
                         .arg(file)
                         .arg(load.fileSize)
                   : QStringLiteral("无法读取设置文件 %1（%2），程序以默认设置启动。")
                         .arg(file, QString::fromLocal8Bit(std::strerror(load.error)));
        // The window saves at exit: the file nobody could read moves aside rather than be replaced.
        std::string reason;
        // An empty path means the move failed and reason says why. The text then warns that the
        // next save overwrites the file, which is the user's last chance to rescue it by hand.
        const auto aside = setAsideUnreadable(root.settingsFile(), reason);
        if (!aside.empty()) {
            text += QStringLiteral("\n原文件已移至 %1。").arg(pathText(aside));
            std::fprintf(stderr, "tavrel: the unreadable file is moved to %s\n", aside.c_str());
        } else {
            text += QStringLiteral("\n无法移开原文件（%1），下次保存设置时它将被覆盖。")
                        .arg(QString::fromStdString(reason));
            std::fprintf(stderr, "tavrel: the unreadable file could not be moved aside: %s\n", reason.c_str());
        }
        break;
    }
    // Nothing is set aside here, as a file of 0 bytes has no content to lose.
    case Outcome::empty: text = QStringLiteral("设置文件 %1 是空的（0 字节），程序以默认设置启动。").arg(file); break;
    case Outcome::damaged: {
        // The counts are shown only if reading got as far as the account list. A load that stopped
        // at byte 900 after 3 accounts and 5 tasks reports all three numbers; one that stopped
        // before the list reports just the byte.
        text = load.accountListReached
                   ? QStringLiteral("设置文件 %1 已损坏（第 %2 字节起无法读取），只读出 %3 个账号和 %4 个任务。")
                         .arg(file)
                         .arg(load.stoppedAt)
                         .arg(load.accountsRead)
                         .arg(load.tasksRead)
                   : QStringLiteral("设置文件 %1 不是设置文件或在账号列表之前已损坏（第 %2 字节），没有读出账号。")
                         .arg(file)
                         .arg(load.stoppedAt);
        std::string reason;
        // Unlike the unreadable case this keeps a copy, under the path returned; an empty path
        // again means failure, with the cause in reason.
        const auto copy = keepDamagedCopy(root.settingsFile(), reason);
        if (!copy.empty()) {
            text += QStringLiteral("\n原文件已另存为 %1。").arg(pathText(copy));
            std::fprintf(stderr, "tavrel: the original file is kept as %s\n", copy.c_str());
        } else {
            text += QStringLiteral("\n无法另存原文件（%1），下次保存设置时它将被覆盖。")
                        .arg(QString::fromStdString(reason));
            std::fprintf(stderr, "tavrel: no copy of the damaged file could be kept: %s\n", reason.c_str());
        }
        break;
    }
    // Both returned above; they are listed so that the switch names every outcome without a
    // default.
    case Outcome::complete:
    case Outcome::missing: break;
    }
    inform(parent, text);
}

// False means the caller must not go on to start. The box has no parent window, and its text tells
// a folder in use by another program from one that could not be locked at all.
bool reportSettingsLock(const SettingsLock& lock, const std::string& problem) {
    if (lock.held()) return true;
    std::fprintf(stderr, "tavrel: not started: %s\n", problem.c_str());
    // Without the lock another program could write the settings file together with this one.
    inform(nullptr,
           lock.busy()
               ? QStringLiteral("另一个 tavrel 程序（窗口或无界面运行程序）正在使用这个设置文件夹，本程序不启动：\n%1")
                     .arg(QString::fromStdString(problem))
               : QStringLiteral("无法锁定设置文件夹，本程序不启动：\n%1").arg(QString::fromStdString(problem)));
    return false;
}

void reportSettingsSave(QWidget* parent, const SettingsSave& save) {
    if (save.ok) return;
    std::fprintf(stderr, "tavrel: the settings were not saved: %s\n", save.reason.c_str());
    inform(parent, QStringLiteral("设置没有保存：%1").arg(QString::fromStdString(save.reason)));
}

}  // namespace tavrel
