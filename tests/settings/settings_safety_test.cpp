// What keeps settings from being lost around a save: the previous good file, the size limit, the
// folder lock, and a password key problem said with the key's path and cause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "sample_root.h"
#include "settings/password_protection.h"
#include "settings/settings_codec.h"
#include "settings/settings_lock.h"
#include "settings_fixture.h"

namespace tavrel::test {
namespace {

using namespace std::chrono_literals;
using SettingsSafety = SettingsFolder;

std::string readPath(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

mode_t modeOf(const std::filesystem::path& file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 0777;
}

// Flips one bit inside the first protected password of the file: the file still reads to its end.
std::string flipPasswordBit(std::string bytes) {
    std::string mark;
    for (const char16_t c : kProtectedPasswordMark) {
        mark += static_cast<char>(c);
        mark += '\0';
    }
    const std::size_t at = bytes.find(mark);
    EXPECT_NE(at, std::string::npos);
    char& c = bytes[at + mark.size() + 2 * 20];
    c = c == 'A' ? 'B' : 'A';
    return bytes;
}

TEST_F(SettingsSafety, EverySaveKeepsThePreviousGoodFileAndNeverADamagedOne) {
    const auto prev = std::filesystem::path(file().string() + ".prev");
    CTavrelData root;
    fillSample(root);
    root.settingsFolder = folder;
    ASSERT_TRUE(root.saveSettings().ok);
    EXPECT_FALSE(std::filesystem::exists(prev));  // nothing was replaced
    const std::string first = readFile();
    root.accounts[0].room = u"second";
    ASSERT_TRUE(root.saveSettings().ok);
    EXPECT_EQ(readPath(prev), first);
    EXPECT_EQ(modeOf(prev), 0600u);
    const std::string second = readFile();

    // A flipped bit: the file reads complete, one password no longer opens.
    writeFile(flipPasswordBit(second));
    CTavrelData flipped;
    flipped.settingsFolder = folder;
    EXPECT_EQ(flipped.loadSettings().outcome, SettingsLoad::Outcome::complete);
    EXPECT_EQ(accountsWithUnopenedPasswords(flipped.accounts), std::vector<std::size_t>{0});
    // The save at the next start must not push the good file out.
    ASSERT_TRUE(flipped.saveSettings().ok);
    EXPECT_EQ(readPath(prev), first);
    CTavrelData fromPrev;
    fromPrev.settingsFolder = folder;
    std::filesystem::rename(prev, file());
    fromPrev.loadSettings();
    EXPECT_TRUE(accountsWithUnopenedPasswords(fromPrev.accounts).empty());
    EXPECT_EQ(fromPrev.accounts[0].password, root.accounts[0].password);

    // A short file is not good either.
    const std::string good = readFile();
    ASSERT_TRUE(fromPrev.saveSettings().ok);
    EXPECT_EQ(readPath(prev), good);
    writeFile(good.substr(0, good.size() / 2));
    ASSERT_TRUE(fromPrev.saveSettings().ok);
    EXPECT_EQ(readPath(prev), good);
}

TEST_F(SettingsSafety, AFileAboveTheLimitIsRefusedBeforeItIsRead) {
    for (const std::uintmax_t size : {std::uintmax_t{kMaxSettingsFileBytes} + 1, std::uintmax_t{3} << 30}) {
        writeFile("");
        std::filesystem::resize_file(file(), size);  // sparse: no disk used
        CTavrelData root;
        root.settingsFolder = folder;
        root.accounts.push_back(CAcc{.name = u"kept"});
        const SettingsLoad load = root.loadSettings();
        EXPECT_EQ(load.outcome, SettingsLoad::Outcome::tooLarge);
        EXPECT_EQ(load.fileSize, size);
        EXPECT_EQ(root.accounts.size(), 1u);
        const std::string text = describeLoad(load, file());
        EXPECT_NE(text.find(std::to_string(size) + " bytes long"), std::string::npos) << text;
    }
}

TEST_F(SettingsSafety, AKeyProblemNamesTheKeyAndTheCause) {
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path& keyFolder)> prepare;
        const char* cause;
        bool needsNonRoot = false;
    };
    const auto key = [](const std::filesystem::path& dir, mode_t mode, std::size_t size) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "password.key", std::ios::binary) << std::string(size, 'k');
        ::chmod((dir / "password.key").c_str(), mode);
    };
    const Case cases[] = {
        {"others can read it", [&](const auto& dir) { key(dir, 0644, 32); },
         "others can read or change it (mode 0644)"},
        {"group can read it", [&](const auto& dir) { key(dir, 0640, 32); }, "(mode 0640)"},
        {"wrong size", [&](const auto& dir) { key(dir, 0600, 5); }, "it holds 5 bytes instead of 32"},
        {"a link",
         [&](const auto& dir) {
             key(dir.parent_path() / "elsewhere", 0600, 32);
             std::filesystem::create_symlink(dir.parent_path() / "elsewhere" / "password.key", dir / "password.key");
         },
         "it is a symbolic link"},
        {"folder not writable",
         [&](const auto& dir) {
             std::filesystem::create_directories(dir);
             ::chmod(dir.c_str(), 0500);
         },
         "cannot create a file in ", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsNonRoot && ::geteuid() == 0) continue;
        useConfig("key-case-" + std::to_string(n++));
        const auto dir = config / "tavrel";
        std::filesystem::create_directories(dir);
        c.prepare(dir);
        const std::string problem = PasswordProtector::keyProblem(true);
        EXPECT_NE(problem.find(passwordKeyFile(dir).string()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.cause), std::string::npos) << problem;
        EXPECT_FALSE(PasswordProtector::forCurrentUser(true).hasKey());
        CTavrelData root;
        fillSample(root, 1);
        root.settingsFolder = folder;
        const SettingsSave saved = root.saveSettings();
        EXPECT_FALSE(saved.ok);
        EXPECT_NE(saved.reason.find(c.cause), std::string::npos) << saved.reason;
        ::chmod(dir.c_str(), 0700);
    }
    useConfig("key-missing");
    EXPECT_NE(PasswordProtector::keyProblem(false).find("it does not exist"), std::string::npos);
    EXPECT_EQ(PasswordProtector::keyProblem(true), "");
}

TEST_F(SettingsSafety, OneWriterPerFolderAndTheLockDiesWithItsProcess) {
    std::string problem;
    SettingsLock first = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
    ASSERT_TRUE(first.held()) << problem;
    EXPECT_EQ(modeOf(settingsLockFile(folder)), 0600u);
    const SettingsLock second = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.busy());
    EXPECT_NE(problem.find(folder.string() + " is in use by another tavrel program (process " +
                           std::to_string(::getpid()) + ")"),
              std::string::npos)
        << problem;

    // A waiting taker gets the lock once the holder lets go.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        std::string why;
        const SettingsLock lock = SettingsLock::take(folder, SettingsLock::Wait::untilFree, why);
        got = lock.held();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(got);
    first = SettingsLock();
    waiter.join();
    EXPECT_TRUE(got);

    // Shards share the folder with each other, never with a writer.
    {
        const auto shared = SettingsLock::Mode::shared;
        const SettingsLock shardA = SettingsLock::take(folder, SettingsLock::Wait::no, problem, shared);
        const SettingsLock shardB = SettingsLock::take(folder, SettingsLock::Wait::no, problem, shared);
        EXPECT_TRUE(shardA.held());
        EXPECT_TRUE(shardB.held());
        EXPECT_TRUE(SettingsLock::take(folder, SettingsLock::Wait::no, problem).busy());
    }

    // A holder killed with SIGKILL leaves nothing stale.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string why;
        const SettingsLock lock = SettingsLock::take(folder, SettingsLock::Wait::no, why);
        const char byte = lock.held() ? 'y' : 'n';
        if (::write(ready[1], &byte, 1) != 1) _exit(1);
        for (;;) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(SettingsLock::take(folder, SettingsLock::Wait::no, problem).busy());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(SettingsLock::take(folder, SettingsLock::Wait::no, problem).held()) << problem;
}

// A holder that made the lock file may remove it as it lets go (a failed import in an empty
// folder): takers that waited for it start over on a new file, so one of them at a time holds it.
TEST_F(SettingsSafety, ALockFileRemovedByItsMakerIsTakenAfresh) {
    std::string problem;
    SettingsLock maker = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
    ASSERT_TRUE(maker.held()) << problem;
    std::vector<std::thread> waiters;
    std::atomic<int> holding{0}, most{0}, got{0};
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            std::string why;
            SettingsLock lock = SettingsLock::take(folder, SettingsLock::Wait::untilFree, why);
            const int now = ++holding;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            got += lock.held() ? 1 : 0;
            std::this_thread::sleep_for(20ms);
            --holding;
        });
    std::this_thread::sleep_for(50ms);
    maker.releaseRemovingMadeFile();
    for (std::thread& w : waiters) w.join();
    EXPECT_EQ(got, 3);
    EXPECT_EQ(most, 1);
    EXPECT_TRUE(std::filesystem::exists(settingsLockFile(folder)));
    // One that did not make the file leaves it.
    SettingsLock taker = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
    ASSERT_TRUE(taker.held()) << problem;
    taker.releaseRemovingMadeFile();
    EXPECT_FALSE(taker.held());
    EXPECT_TRUE(std::filesystem::exists(settingsLockFile(folder)));
}

// Every path to one settings file takes one lock: the file's own link (made or still dangling), a
// linked folder, a path with "..", and the folder that really holds the file.
TEST_F(SettingsSafety, EveryPathToOneSettingsFileSharesItsLock) {
    namespace fs = std::filesystem;
    const fs::path shared = base_ / "shared";
    fs::create_directories(shared);
    std::ofstream(shared / "TavrelData.jh") << "x";
    fs::create_directories(base_ / "a");
    fs::create_symlink("../shared/TavrelData.jh", base_ / "a" / "TavrelData.jh");
    fs::create_directory_symlink(shared, base_ / "linked");
    fs::create_directories(base_ / "new" / "target");
    fs::create_directories(base_ / "new" / "link");
    fs::create_symlink("../target/TavrelData.jh", base_ / "new" / "link" / "TavrelData.jh");  // no file yet

    const struct {
        const char* name;
        fs::path holder, other;
    } cases[] = {
        {"link, then the shared folder", base_ / "a", shared},
        {"shared folder, then the link", shared, base_ / "a"},
        {"linked folder, then the link", base_ / "linked", base_ / "a"},
        {"a path through ..", base_ / "a" / ".." / "shared", base_ / "linked"},
        {"dangling link, then its target's folder", base_ / "new" / "link", base_ / "new" / "target"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const SettingsLock held = SettingsLock::take(c.holder, SettingsLock::Wait::no, problem);
        ASSERT_TRUE(held.held()) << problem;
        EXPECT_EQ(settingsLockFile(c.holder), settingsLockFile(c.other));
        const SettingsLock second = SettingsLock::take(c.other, SettingsLock::Wait::no, problem);
        EXPECT_TRUE(second.busy()) << problem;
        EXPECT_NE(problem.find(" is in use by another tavrel program"), std::string::npos) << problem;
        const SettingsLock shard =
            SettingsLock::take(c.other, SettingsLock::Wait::no, problem, SettingsLock::Mode::shared);
        EXPECT_TRUE(shard.busy()) << problem;
    }
    EXPECT_TRUE(fs::exists(shared / "TavrelData.jh.lock"));
    EXPECT_FALSE(fs::exists(base_ / "a" / "TavrelData.jh.lock"));
    EXPECT_TRUE(fs::exists(base_ / "new" / "target" / "TavrelData.jh.lock"));
    EXPECT_FALSE(fs::exists(base_ / "new" / "link" / "TavrelData.jh.lock"));
    // A refusal names where the file really is.
    std::string problem;
    const SettingsLock held = SettingsLock::take(base_ / "a", SettingsLock::Wait::no, problem);
    const SettingsLock refused = SettingsLock::take(base_ / "a", SettingsLock::Wait::no, problem);
    EXPECT_NE(
        problem.find((base_ / "a").string() + " (its settings file is in " + fs::canonical(shared).string() + ")"),
        std::string::npos)
        << problem;
}

// Something at the lock path that is no lock file is a refusal for writers and shards alike: a
// folder, a symbolic link (never followed, its target never made or changed), a FIFO.
TEST_F(SettingsSafety, ALockPathThatIsNoLockFileIsRefused) {
    namespace fs = std::filesystem;
    const fs::path lockPath = folder / "TavrelData.jh.lock";
    const fs::path elsewhere = base_ / "elsewhere";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* cause;
    } cases[] = {
        {"folder", [&] { fs::create_directory(lockPath); }, "it is a folder"},
        {"link to a file",
         [&] {
             std::ofstream(elsewhere) << "other";
             fs::create_symlink(elsewhere, lockPath);
         },
         "it is a symbolic link"},
        {"dangling link", [&] { fs::create_symlink(elsewhere, lockPath); }, "it is a symbolic link"},
        {"link to a folder",
         [&] {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, lockPath);
         },
         "it is a symbolic link"},
        {"fifo", [&] { ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0); }, "it is not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(lockPath);
        fs::remove_all(elsewhere);
        c.make();
        const bool existed = fs::exists(elsewhere);
        const std::string before = fs::is_regular_file(elsewhere) ? readPath(elsewhere) : "";
        for (const auto mode : {SettingsLock::Mode::exclusive, SettingsLock::Mode::shared}) {
            std::string problem;
            const SettingsLock lock = SettingsLock::take(folder, SettingsLock::Wait::no, problem, mode);
            EXPECT_FALSE(lock.held());
            EXPECT_FALSE(lock.busy());
            EXPECT_FALSE(lock.unwritableFolder());
            EXPECT_NE(problem.find("cannot open the lock file " + lockPath.string() + ": " + c.cause),
                      std::string::npos)
                << problem;
        }
        EXPECT_EQ(fs::exists(elsewhere), existed) << "the target was made";
        if (fs::is_regular_file(elsewhere)) {
            EXPECT_EQ(readPath(elsewhere), before);
        }
    }
}

// Runs body in a child process under an unprivileged user id when this process is root (root
// passes every mode check); the child's exit status.
int asUnprivilegedUser(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(100);
        _exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shard may run where it cannot write (a unit that may write only its own folder): it shares a
// lock file a writer made before, read-only, and keeps writers out meanwhile; where there is none,
// the take says so apart from other failures. A writer there is refused.
TEST_F(SettingsSafety, AShardInAFolderItCannotWrite) {
    ::chmod(base_.c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    EXPECT_EQ(asUnprivilegedUser([&] {
                  std::string problem;
                  const SettingsLock shard =
                      SettingsLock::take(folder, SettingsLock::Wait::no, problem, SettingsLock::Mode::shared);
                  const SettingsLock writer = SettingsLock::take(folder, SettingsLock::Wait::no, problem);
                  return (shard.held() ? 1 : 0) | (shard.unwritableFolder() ? 0 : 2) | (writer.held() ? 4 : 0) |
                         (writer.unwritableFolder() ? 8 : 0);
              }),
              0);
    EXPECT_FALSE(std::filesystem::exists(settingsLockFile(folder)));

    ::chmod(folder.c_str(), 0755);
    std::string problem;
    { const SettingsLock made = SettingsLock::take(folder, SettingsLock::Wait::no, problem); }
    ::chmod(settingsLockFile(folder).c_str(), 0444);
    ::chmod(folder.c_str(), 0555);
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    std::thread shardProcess([&] {
        EXPECT_EQ(asUnprivilegedUser([&] {
                      ::close(release[1]);  // the parent's close is the release
                      std::string why;
                      const SettingsLock shard =
                          SettingsLock::take(folder, SettingsLock::Wait::no, why, SettingsLock::Mode::shared);
                      const char byte = shard.held() ? 'y' : 'n';
                      char done = 0;
                      return ::write(held[1], &byte, 1) == 1 && ::read(release[0], &done, 1) >= 0 ? 0 : 1;
                  }),
                  0);
    });
    char byte = 0;
    EXPECT_EQ(::read(held[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_TRUE(SettingsLock::take(folder, SettingsLock::Wait::no, problem).busy()) << problem;
    ::close(release[1]);
    shardProcess.join();
    for (const int fd : {held[0], held[1], release[0]}) ::close(fd);
    ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace tavrel::test
