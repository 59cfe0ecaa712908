// The window's start around the settings lock: a lock path that cannot be opened (a folder or a
// symbolic link in its place) keeps the window from starting, with the reason, as another
// program holding the lock does.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "app/settings_messages.h"
#include "settings/settings_lock.h"
#include "ui_test_support.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

TEST(WindowSettingsLock, ALockThatCannotBeTakenKeepsTheWindowFromStarting) {
    char pattern[] = "/tmp/tavrel-window-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path folder = pattern;
    const fs::path lockPath = folder / "TavrelData.jh.lock";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* cause;
    } cases[] = {
        {"folder", [&] { fs::create_directory(lockPath); }, "it is a folder"},
        {"symbolic link", [&] { fs::create_symlink(folder / "elsewhere", lockPath); }, "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lockPath);
        c.make();
        MessageRecorder recorder;
        std::string problem;
        const SettingsLock lock = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
        EXPECT_FALSE(reportSettingsLock(lock, problem));
        ASSERT_EQ(recorder.messages.size(), 1u);
        const QString text = recorder.messages[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("无法锁定设置文件夹，本程序不启动"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(c.cause))) << text.toStdString();
        EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    }
    // Held by another program: refused as before.
    fs::remove_all(lockPath);
    std::string problem;
    const SettingsLock holder = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
    ASSERT_TRUE(holder.held()) << problem;
    MessageRecorder recorder;
    const SettingsLock second = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
    EXPECT_FALSE(reportSettingsLock(second, problem));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_TRUE(recorder.messages[0].text.contains(QStringLiteral("正在使用这个设置文件夹")));
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tavrel::test
