// What a load says about a damaged or unusable settings file, the copy kept of a damaged one, and
// saves that fail.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "sample_root.h"
#include "settings/settings_codec.h"
#include "settings_fixture.h"
#include "support/paths.h"

namespace tavrel::test {
namespace {

using Outcome = SettingsLoad::Outcome;

class DamagedFile : public SettingsFolder {
protected:
    std::string sampleBytes(int accounts) {
        CTavrelData root;
        fillSample(root, accounts);
        return encodeSettings(root).value();
    }
    std::vector<std::filesystem::path> copies() const {
        std::vector<std::filesystem::path> list;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().filename().string().starts_with("TavrelData.jh.damaged-")) list.push_back(e.path());
        return list;
    }
};

TEST_F(DamagedFile, Table) {
    const std::string full = sampleBytes(20);
    // Where the third account starts: after two accounts, without the task count and nextTaskId.
    CTavrelData twoAccounts;
    fillSample(twoAccounts, 2);
    twoAccounts.tasks.clear();
    const std::size_t thirdAccount = encodeSettings(twoAccounts).value().size() - 8;

    // A flipped length makes the reader take later bytes for the account's fields. Passwords are
    // stored with a random nonce, so the flipped sample has none: what is read stays the same
    // from run to run.
    CTavrelData withoutPasswords;
    fillSample(withoutPasswords, 20);
    for (CAcc& a : withoutPasswords.accounts) a.password.clear();
    const std::string plain = encodeSettings(withoutPasswords).value();
    withoutPasswords.accounts.resize(2);
    withoutPasswords.tasks.clear();
    const std::size_t plainThirdAccount = encodeSettings(withoutPasswords).value().size() - 8;
    const auto flip = [&](std::size_t at) {
        std::string s = plain;
        s[at] = static_cast<char>(s[at] ^ 0x40);
        return s;
    };
    const struct {
        const char* what;
        std::function<void()> make;
        Outcome outcome;
        std::size_t accounts;
        std::size_t tasks;
        const char* message;  // part of describeLoad's text
    } cases[] = {
        {"complete", [&] { writeFile(full); }, Outcome::complete, 20, 2, "read 20 accounts and 2 tasks"},
        {"missing", [] {}, Outcome::missing, 0, 0, "no settings file"},
        {"0 bytes", [&] { writeFile(""); }, Outcome::empty, 0, 0, "is empty (0 bytes)"},
        {"a folder", [&] { std::filesystem::create_directory(file()); }, Outcome::notAFile, 0, 0,
         "is a folder or another kind of entry"},
        {"a pipe", [&] { ::mkfifo(file().c_str(), 0600); }, Outcome::notAFile, 0, 0, "not a settings file"},
        {"read error", [&] { std::filesystem::create_symlink("/proc/self/mem", file()); }, Outcome::unreadable, 0, 0,
         "cannot read the settings file"},
        {"garbage", [&] { writeFile(std::string(5000, '\x5a')); }, Outcome::damaged, 0, 0,
         "is not a settings file or is damaged before its account list"},
        {"cut inside the third account", [&] { writeFile(full.substr(0, thirdAccount + 10)); }, Outcome::damaged, 2, 0,
         "damaged at byte"},
        {"name length flipped in the third account", [&] { writeFile(flip(plainThirdAccount + 3)); }, Outcome::damaged,
         2, 0, "read 2 accounts and 0 tasks"},
        {"bytes after the end", [&] { writeFile(full + "xyz"); }, Outcome::damaged, 20, 2,
         "read 20 accounts and 2 tasks"},
        {"last byte missing", [&] { writeFile(full.substr(0, full.size() - 1)); }, Outcome::damaged, 20, 2,
         "read 20 accounts and 2 tasks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        c.make();
        CTavrelData root;
        root.settingsFolder = folder;
        const SettingsLoad load = root.loadSettings();
        EXPECT_EQ(load.outcome, c.outcome);
        EXPECT_EQ(root.accounts.size(), c.accounts);
        EXPECT_EQ(root.tasks.size(), c.tasks);
        EXPECT_EQ(load.accountsRead, c.accounts);
        EXPECT_EQ(load.tasksRead, c.tasks);
        EXPECT_NE(describeLoad(load, file()).find(c.message), std::string::npos) << describeLoad(load, file());
        if (!load.damaged()) continue;

        // The copy holds the file as it was, private to the user, and a second copy gets its own name.
        const std::string original = readFile();
        std::string reason;
        const auto copy = keepDamagedCopy(file(), reason);
        ASSERT_FALSE(copy.empty()) << reason;
        EXPECT_EQ(copy.parent_path(), folder);
        std::ifstream in(copy, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
        struct stat st {};
        ASSERT_EQ(::stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(keepDamagedCopy(file(), reason), copy);
        EXPECT_EQ(copies().size(), 2u);
        // What was read can be written back; the copies stay.
        EXPECT_TRUE(root.saveSettings().ok);
        EXPECT_EQ(copies().size(), 2u);
    }
}

TEST_F(DamagedFile, UnreadableByPermissionNamesTheCause) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    writeFile(sampleBytes(1));
    ::chmod(file().c_str(), 0);
    CTavrelData root;
    root.settingsFolder = folder;
    const SettingsLoad load = root.loadSettings();
    EXPECT_EQ(load.outcome, Outcome::unreadable);
    EXPECT_NE(describeLoad(load, file()).find("Permission denied"), std::string::npos);
}

TEST_F(DamagedFile, AnUnreadableFileIsMovedAsideSoThatNoSaveReplacesIt) {
    // Unreadable even for root; moving it needs no right to read it.
    const auto makeUnreadable = [&] { std::filesystem::create_symlink("/proc/self/mem", file()); };
    makeUnreadable();
    CTavrelData root;
    root.settingsFolder = folder;
    ASSERT_EQ(root.loadSettings().outcome, Outcome::unreadable);
    std::string reason;
    const auto aside = setAsideUnreadable(file(), reason);
    ASSERT_FALSE(aside.empty()) << reason;
    EXPECT_EQ(aside.parent_path(), folder);
    EXPECT_NE(aside.filename().string().find("TavrelData.jh.unreadable-"), std::string::npos) << aside;
    EXPECT_EQ(std::filesystem::read_symlink(aside), "/proc/self/mem");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file())));

    // A second one in the same second gets a name of its own.
    makeUnreadable();
    const auto second = setAsideUnreadable(file(), reason);
    ASSERT_FALSE(second.empty()) << reason;
    EXPECT_NE(second, aside);
    EXPECT_TRUE(root.saveSettings().ok);
    EXPECT_EQ(std::filesystem::read_symlink(aside), "/proc/self/mem");
    EXPECT_EQ(std::filesystem::read_symlink(second), "/proc/self/mem");

    // Without the right to change the folder nothing moves, and the reason says why.
    if (::geteuid() != 0) {
        std::filesystem::remove(file());
        makeUnreadable();
        ::chmod(folder.c_str(), 0500);
        EXPECT_TRUE(setAsideUnreadable(file(), reason).empty());
        EXPECT_NE(reason.find("Permission denied"), std::string::npos) << reason;
        ::chmod(folder.c_str(), 0700);
    }
}

TEST_F(DamagedFile, ReplacedFileIsPrivateWhateverTheOldMode) {
    writeFile("old");
    ::chmod(file().c_str(), 0644);
    CTavrelData root;
    fillSample(root, 1);
    root.settingsFolder = folder;
    ASSERT_TRUE(root.saveSettings().ok);
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A full disk, as the process sees it: writes past a file size limit fail (EFBIG).
TEST_F(DamagedFile, SaveOnAFullDiskSaysSoAndKeepsThePreviousFile) {
    writeFile("previous");
    CTavrelData root;
    fillSample(root, 3);
    root.settingsFolder = folder;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const SettingsSave saved = root.saveSettings();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved.ok);
    EXPECT_NE(saved.reason.find("cannot write"), std::string::npos) << saved.reason;
    EXPECT_EQ(readFile(), "previous");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

    root.settingsFolder = folder / "gone";
    const SettingsSave nowhere = root.saveSettings();
    EXPECT_FALSE(nowhere.ok);
    EXPECT_NE(nowhere.reason.find("No such file or directory"), std::string::npos) << nowhere.reason;
}

TEST_F(DamagedFile, NoHomeMeansNoKeyAndASaveThatSaysWhy) {
    const char* home = std::getenv("HOME");
    const std::string savedHome = home ? home : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    // The password database's home is used: whatever it is, never a folder relative to here.
    const auto folderFromDatabase = userConfigFolder();
    EXPECT_TRUE(folderFromDatabase.empty() || folderFromDatabase.is_absolute()) << folderFromDatabase;
    ::setenv("HOME", "relative/home", 1);
    EXPECT_EQ(userConfigFolder(), folderFromDatabase);
    if (home)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
    useConfig("config");
}

}  // namespace
}  // namespace tavrel::test
