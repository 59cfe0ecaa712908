// import and export around damaged files, the folder lock, a linked settings file and names with
// control characters: nothing is lost and nothing is written over without a copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "headless/bulk_commands.h"
#include "in_process_command.h"
#include "runner_process.h"
#include "settings/records.h"
#include "settings/settings_lock.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One bulk command in this process, its two streams collected.
Outcome bulk(std::vector<std::string> args) { return runInProcess(runBulkCommand, args); }

// Gives each test a new temporary tree: `main` as the settings folder, `config` for the user's
// configuration and `in.csv` as an import that works. XDG_CONFIG_HOME points into the tree, so the
// password key is looked for there and not in the home of whoever runs the tests. Tests prepare
// files with writeSettings or writePath, run a command through bulk, and judge the result by its
// streams and by what load and readPath find on disk.
class Bulk : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrel-bulk-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        dir = base / "main";
        fs::create_directory(dir);
        ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
        // One row of each sort for settings made by writeSettings: new1 is not among them and gets
        // added, while hero01 is the first account there and gets its password changed. Three
        // accounts therefore remain of two, and four of three.
        writePath(base / "in.csv", "name,password,room,tasks\nnew1,np1,大厅,0\nhero01,changed,,\n");
    }
    void TearDown() override {
        // With an error code remove_all reports trouble without throwing, so a failed cleanup does
        // not fail the test.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Only the path: SetUp creates no settings file, and some tests need it to be absent.
    fs::path file() const { return dir / "TavrelData.jh"; }

    // Settings with `count` accounts and `tasks` user tasks.
    void writeSettings(const fs::path& folder, int count, int tasks = 0) {
        CTavrelData root;
        root.settingsFolder = folder;
        root.parameter.loginPage = u"http://game.example.com/";
        for (int i = 1; i <= count; ++i) {
            // Padded to two digits below ten, so account 1 is hero01 with the password pass01, and
            // account 10 is hero10. The CSV files rely on this spelling to hit an existing
            // account.
            const std::u16string n = (i < 10 ? u"0" : u"") + fromNumber(i);
            root.accounts.push_back(CAcc{.name = u"hero" + n, .password = u"pass" + n, .room = u"江湖客栈"});
        }
        // Takes each id from the root's own counter, so ids stay unique and the counter is saved
        // already past the last one used.
        for (int t = 0; t < tasks; ++t) root.tasks.push_back(CTask{.name = u"task", .id = root.nextTaskId++});
        // A fatal failure here leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(root.saveSettings().ok);
    }
    // Decimal digits are ASCII, so each char can be widened to one UTF-16 unit.
    static std::u16string fromNumber(int n) {
        std::u16string s;
        for (const char c : std::to_string(n)) s += static_cast<char16_t>(c);
        return s;
    }
    std::vector<std::string> copies(const char* kind) const {
        // Matches by prefix, so whatever follows the kind in the name is accepted. The directory
        // is listed in no fixed order, so callers index the result only once they know it holds a
        // single entry.
        std::vector<std::string> list;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with(std::string("TavrelData.jh.") + kind))
                list.push_back(e.path().string());
        return list;
    }
    // Reads into a new object, so the checks see what is on disk and not what a command or
    // writeSettings had in memory.
    std::unique_ptr<CTavrelData> load(const fs::path& folder) const {
        auto root = std::make_unique<CTavrelData>();
        root->settingsFolder = folder;
        root->loadSettings();
        return root;
    }

    fs::path base, dir;
};

// import and export read the file as the runner does: what it refuses they refuse, leaving the
// file as it was and writing no export.
TEST_F(Bulk, DamagedUnreadableAndForeignFilesAreRefusedWithTheCause) {
    // Each row puts the settings file into one unusable state and names the part of the message
    // that must give the cause. The make functions can count on an empty file being there, as
    // resize_file and remove need one to work on.
    const struct {
        const char* what;
        std::function<void()> make;
        const char* cause;
    } cases[] = {
        {"cut short",
         [&] {
             writeSettings(dir, 50, 5);
             fs::resize_file(file(), fs::file_size(file()) * 2 / 3);
         },
         "is damaged at byte"},
        {"a text file", [&] { writePath(file(), "this is a text file, not settings\n"); }, "is not a settings file"},
        {"empty", [&] { writePath(file(), ""); }, "is empty (0 bytes)"},
        {"too large", [&] { fs::resize_file(file(), std::uintmax_t{1} << 30); }, "bytes long, more than"},
        {"a folder",
         [&] {
             fs::remove(file());
             fs::create_directory(file());
         },
         "is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all and not remove, so that whatever the row before left is cleared, a folder
        // included.
        fs::remove_all(file());
        writePath(file(), "");
        c.make();
        const bool isFile = fs::is_regular_file(file());
        // The oversized file is 1 GiB, far too much to read into a string twice. Below 1 MiB the
        // contents are compared, above it only the size, and for the folder neither.
        const bool small = isFile && fs::file_size(file()) < (1u << 20);
        const std::string before = small ? readPath(file()) : "";
        const std::uintmax_t size = isFile ? fs::file_size(file()) : 0;
        const Outcome import = bulk({"import", "--dir", dir.string(), (base / "in.csv").string()});
        EXPECT_NE(import.status, 0);
        EXPECT_NE(import.err.find(c.cause), std::string::npos) << import.err;
        EXPECT_NE(import.err.find("nothing imported"), std::string::npos) << import.err;
        EXPECT_EQ(import.out, "");
        if (small) {
            EXPECT_EQ(readPath(file()), before);
        } else if (isFile) {
            EXPECT_EQ(fs::file_size(file()), size);
        }
        const Outcome exported = bulk({"export", "--dir", dir.string(), (base / "out.csv").string()});
        EXPECT_NE(exported.status, 0);
        // In the folder row only the refusal of the export is checked, not its wording.
        if (isFile) {
            EXPECT_NE(exported.err.find(c.cause), std::string::npos) << exported.err;
        }
        EXPECT_EQ(exported.out, "");
        EXPECT_FALSE(fs::exists(base / "out.csv"));
        // Without --accept-damaged nothing is going to be written over, so a refusal must not
        // leave a copy behind either.
        EXPECT_TRUE(copies("damaged").empty());
    }
}

TEST_F(Bulk, AcceptDamagedKeepsACopyFirstThenWorksOnWhatWasRead) {
    writeSettings(dir, 3);
    // The cut falls at the end of the file, so the first two accounts can still be read whole.
    // That is why the export below reports 2 accounts and not 3.
    fs::resize_file(file(), fs::file_size(file()) - 30);  // inside the third account
    const std::string damaged = readPath(file());
    const Outcome exported = bulk({"export", "--accept-damaged", "--dir", dir.string(), (base / "out.csv").string()});
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "exported 2 accounts\n");
    // An export makes the copy too, although it writes only the CSV. The check is fatal because
    // the next line takes the first entry.
    ASSERT_EQ(copies("damaged").size(), 1u);
    // Removed so that the copy found after the import can only be the import's own.
    fs::remove(copies("damaged")[0]);

    const Outcome import = bulk({"import", "--dir", dir.string(), "--accept-damaged", (base / "in.csv").string()});
    EXPECT_EQ(import.status, 0) << import.err;
    // Counted against the two accounts that could be read: hero01 is updated and new1 added.
    EXPECT_EQ(import.out, "imported 2 accounts: 1 added, 1 updated\n");
    const auto kept = copies("damaged");
    ASSERT_EQ(kept.size(), 1u);
    // Byte for byte the file as it was cut, which also shows that the export before had left it
    // untouched.
    EXPECT_EQ(readPath(kept[0]), damaged);
    EXPECT_NE(import.err.find("the original file is kept as " + kept[0]), std::string::npos) << import.err;
    const auto after = load(dir);
    ASSERT_EQ(after->accounts.size(), 3u);
    EXPECT_EQ(after->accounts[0].password, u"changed");
    // new1 is third because hero03 was lost with the cut: hero01, hero02, new1. What is left of
    // hero03 is only in the kept copy.
    EXPECT_EQ(after->accounts[2].name, u"new1");
}

// While a runner or the window holds the folder, import refuses (or waits with --wait): their save
// at exit would otherwise undo it. A second runner is refused the same way.
TEST_F(Bulk, ImportRefusesOrWaitsWhileTheFolderIsInUse) {
    writeSettings(dir, 2);
    const std::string before = readPath(file());
    std::string problem;
    // Held by the test's own process, in which the import runs as well, so this needs a lock that
    // also shuts out a second holder in the same process.
    SettingsLock held = SettingsLock::take(dir, SettingsLock::Wait::no, problem);
    ASSERT_TRUE(held.held()) << problem;

    const Outcome refused = bulk({"import", "--dir", dir.string(), (base / "in.csv").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("nothing imported: " + dir.string() + " is in use by another tavrel program"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--wait"), std::string::npos) << refused.err;
    EXPECT_EQ(readPath(file()), before);

    // The runner is started as a program of its own, so here the lock is met from another process.
    // Its refusal ends with status 2, where that of the import gives 1.
    RunnerProcess runner({"--dir", dir.string()});
    EXPECT_EQ(runner.waitExit(30s), 2);
    EXPECT_NE(runner.errorText().find("not started: " + dir.string() + " is in use"), std::string::npos)
        << runner.errorText();
    EXPECT_EQ(readPath(file()), before);

    // Atomic because it is read while the importer thread may write it. `waited` is a plain object
    // and is read only after the join.
    std::atomic<bool> done{false};
    Outcome waited{};
    std::thread importer([&] {
        waited = bulk({"import", "--wait", "--dir", dir.string(), (base / "in.csv").string()});
        done = true;
    });
    // Gives the importer time to reach the lock. A slow start cannot fail the checks that follow,
    // as `done` is then still false.
    std::this_thread::sleep_for(200ms);
    // Not a fatal check: returning from here would destroy a thread that is still joinable, which
    // terminates the whole test program.
    EXPECT_FALSE(done);
    EXPECT_EQ(readPath(file()), before);
    // Assigning an empty lock lets go of the one held. It has to come before the join, which would
    // otherwise wait for an import that is itself waiting for this lock.
    held = SettingsLock();
    importer.join();
    EXPECT_EQ(waited.status, 0) << waited.err;
    EXPECT_NE(waited.err.find("waiting: "), std::string::npos) << waited.err;
    EXPECT_EQ(load(dir)->accounts.size(), 3u);
}

// An import that fails in an empty folder leaves it empty, the lock file it made included; one
// into a folder that had a lock file keeps it.
TEST_F(Bulk, AFailedImportLeavesAnEmptyFolderEmpty) {
    // Differs from the new1 row of in.csv, which is accepted, only in its tasks field: 99 in place
    // of 0.
    writePath(base / "bad.csv", "name,password,room,tasks\nnew1,np1,大厅,99\n");
    const struct {
        const char* what;
        fs::path csv;
    } cases[] = {
        {"a row without a password", base / "bad.csv"},
        {"no such file", base / "missing.csv"},
        {"a folder for a file", base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome import = bulk({"import", "--dir", dir.string(), c.csv.string()});
        EXPECT_EQ(import.status, 1) << import.err;
        EXPECT_NE(import.err.find("nothing imported"), std::string::npos) << import.err;
        // Checked after every row, which also ensures that the next one starts from an empty
        // folder again.
        EXPECT_TRUE(fs::is_empty(dir));
    }
    std::string problem;
    // The returned lock is dropped at the end of the statement and so released, but its file
    // stays. This makes a folder that had a lock file before the import came.
    SettingsLock::take(dir, SettingsLock::Wait::no, problem);
    ASSERT_TRUE(fs::exists(dir / "TavrelData.jh.lock"));
    EXPECT_EQ(bulk({"import", "--dir", dir.string(), (base / "bad.csv").string()}).status, 1);
    EXPECT_TRUE(fs::exists(dir / "TavrelData.jh.lock"));
    const Outcome imported = bulk({"import", "--dir", dir.string(), (base / "in.csv").string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    // There was no settings file to start from, so hero01 counts as new here and both rows of
    // in.csv are added.
    EXPECT_EQ(load(dir)->accounts.size(), 2u);
}

// The shard layout: a folder whose settings file is a link to a shared one. The link stays, the
// shared file takes the import, and the previous file is kept beside it.
TEST_F(Bulk, ALinkedSettingsFileIsWrittenThrough) {
    fs::create_directory(base / "shared");
    writeSettings(base / "shared", 2);
    const std::string before = readPath(base / "shared" / "TavrelData.jh");
    // A relative target is resolved from the folder that holds the link, so it leads from main to
    // its sibling `shared`.
    fs::create_symlink("../shared/TavrelData.jh", file());
    const Outcome import = bulk({"import", "--dir", dir.string(), (base / "in.csv").string()});
    ASSERT_EQ(import.status, 0) << import.err;
    // Saving by renaming a new file over this path would replace the link with a plain file and
    // cut the folder off from the shared settings.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(load(base / "shared")->accounts.size(), 3u);
    // The previous version belongs beside the real file. The loop below checks the other side: the
    // linking folder holds only the link and perhaps a lock file.
    EXPECT_EQ(readPath(base / "shared" / "TavrelData.jh.prev"), before);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path().filename() == "TavrelData.jh" || e.path().filename() == "TavrelData.jh.lock") << e.path();
}

TEST_F(Bulk, NamesWithControlCharactersAreRefused) {
    writeSettings(dir, 1);
    const std::string before = readPath(file());
    writePath(base / "bad.csv",
              "name,password,room,tasks\n\"evil\r\n03:00:00:〖hero01〗登陆:FAKE-INJECTED\",p,,\ntab\there,p,,\n"
              "\"nul\x01\",p,,\nfine,p,,\n");
    const Outcome import = bulk({"import", "--dir", dir.string(), (base / "bad.csv").string()});
    EXPECT_EQ(import.status, 1);
    for (const char* line : {":2: control character in the name", ":4: control character in the name",
                             ":5: control character in the name"})
        EXPECT_NE(import.err.find(line), std::string::npos) << import.err;
    // The last row is valid, yet it is not imported either: one refused row stops the whole file.
    EXPECT_EQ(readPath(file()), before);
}

// Line breaks, terminal controls and bidi overrides are refused in every field, as FILE:LINE:
// reasons that do not quote them, and the settings stay as they were.
TEST_F(Bulk, ControlLineBreakAndBidiCharactersAreRefusedInEveryField) {
    writeSettings(dir, 1);
    const std::string before = readPath(file());
    writePath(base / "bad.csv",
              "name,password,room,tasks\n"
              "\u202ecod.exe,p,,\n"
              "sep\u2028name,p,,\n"
              "bom\ufeff,p,,\n"
              "zwj\u200dname,p,,\n"
              "roomy,p,\"江湖\r\n客栈\",\n"
              "roomesc,p,\x1b[2J客栈,\n"
              "pw,p\x1b[31m,,\n"
              "tasky,p,,\"0;\x1b]0;x\a\"\n"
              "fine,p,,\n");
    const Outcome import = bulk({"import", "--dir", dir.string(), (base / "bad.csv").string()});
    EXPECT_EQ(import.status, 1);
    const std::string csv = (base / "bad.csv").string();
    // The line break at the end of each text is part of the check: the reason must stop after the
    // field's name, with nothing of the value behind it.
    for (const char* line : {":2: control character in the name\n", ":3: control character in the name\n",
                             ":4: control character in the name\n", ":5: control character in the name\n",
                             ":6: control character in the room\n", ":8: control character in the room\n",
                             ":9: control character in the password\n", ":10: control character in the tasks\n"})
        EXPECT_NE(import.err.find(csv + line), std::string::npos) << line << import.err;
    // The failure label prints the character as a number, so a failing test does not itself send a
    // control character to the terminal.
    for (const char bad : {'\x1b', '\a', '\r'}) EXPECT_EQ(import.err.find(bad), std::string::npos) << int(bad);
    EXPECT_EQ(import.err.find("\u202e"), std::string::npos);
    EXPECT_EQ(readPath(file()), before);
}

// Without a usable key the import says which key, where and why, and changes nothing.
TEST_F(Bulk, AnUnusableKeySaysWhichKeyAndWhy) {
    writePath(file(), "");
    // The folder is left without a settings file, so the last check can tell that the refused
    // import did not create one.
    fs::remove(file());
    fs::create_directories(base / "config" / "tavrel");
    const fs::path key = base / "config" / "tavrel" / "password.key";
    // Put in place before the import, which then finds a key it has to judge. Mode 0644 lets group
    // and others read it, and this is the reason the message must give.
    writePath(key, std::string(32, 'k'));
    ::chmod(key.c_str(), 0644);
    const Outcome import = bulk({"import", "--dir", dir.string(), (base / "in.csv").string()});
    EXPECT_EQ(import.status, 1);
    EXPECT_NE(import.err.find("the password key " + key.string() + " cannot be used: others can read"),
              std::string::npos)
        << import.err;
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace tavrel::test
