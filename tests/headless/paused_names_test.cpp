// The paused names file: read as the window's files are read, refused with a reason when it is no
// regular file, written without following a link.
#include "headless/paused_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "in_process_command.h"

namespace tavrel::test {
namespace {

namespace fs = std::filesystem;

class PausedNames : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrel-paused-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        dir = base / "main";
        fs::create_directory(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    fs::path file() const { return dir / "TavrelData.jh.paused"; }
    fs::path base, dir;
};

TEST_F(PausedNames, ReadAsTheWindowsFilesAre) {
    const std::pair<std::string, std::set<std::string>> cases[] = {
        {"hero01\nhero02\n", {"hero01", "hero02"}},
        // Written by an editor elsewhere: a byte order mark, CR LF, blanks after a name, a blank line.
        {"\xEF\xBB\xBFhero01 \r\nhero02\t\r\n\r\n  \r\n", {"hero01", "hero02"}},
        {"江湖客 \r\n", {"江湖客"}},
        {"", {}},
    };
    for (const auto& [text, names] : cases) {
        writePath(file(), text);
        std::set<std::string> read{"stale"};
        std::string error;
        ASSERT_TRUE(readPausedNames(dir, read, error)) << error;
        EXPECT_EQ(read, names) << text;
    }
    // A name with blanks at its ends (an old import) is paused under the name the file gives back.
    EXPECT_EQ(pausedNameKey(u" hero01\t"), "hero01");
    EXPECT_EQ(pausedNameKey(u"江湖 客"), "江湖 客");
    fs::remove(file());
    std::set<std::string> read{"stale"};
    std::string error;
    ASSERT_TRUE(readPausedNames(dir, read, error)) << error;
    EXPECT_TRUE(read.empty());
}

TEST_F(PausedNames, WhatIsNoRegularFileIsRefusedWithItsReason) {
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "it is a FIFO, not a regular file"},
        {[&] { fs::create_directory(file()); }, "it is a folder, not a regular file"},
        {[&] { fs::create_symlink("/dev/zero", file()); },
         "it is a symbolic link, which is not followed (the file must be a regular file)"},
        {[&] { fs::create_symlink("/etc/passwd", file()); },
         "it is a symbolic link, which is not followed (the file must be a regular file)"},
        {[&] {
             writePath(file(), "x");
             fs::resize_file(file(), kMaxPausedFileBytes + 1);
         },
         "it is larger than 64 MiB"},
    };
    for (const auto& [make, reason] : cases) {
        fs::remove_all(file());
        make();
        std::set<std::string> read;
        std::string error;
        EXPECT_FALSE(readPausedNames(dir, read, error));
        EXPECT_EQ(error, "cannot read " + file().string() + ": " + reason);
    }
    fs::remove_all(file());
    writePath(file(), "hero01\n\xff\n");
    std::set<std::string> read;
    std::string error;
    EXPECT_FALSE(readPausedNames(dir, read, error));
    EXPECT_EQ(error, file().string() + ": not UTF-8 text");
}

// As root, a pause once replaced a linked /etc/shadow (mode, owner and content): the link is
// replaced by the list, private to the user, and its target stays as it was.
TEST_F(PausedNames, AWriteReplacesALinkAndLeavesItsTarget) {
    const fs::path target = base / "shadow";
    writePath(target, "root:$6$salt$hash:19000:0:99999:7:::\n");
    ::chmod(target.c_str(), 0640);
    fs::create_symlink(target, file());
    std::string error;
    ASSERT_TRUE(writePausedNames(dir, {"hero01", "hero02"}, error)) << error;
    struct stat st {};
    ASSERT_EQ(::lstat(file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readPath(file()), "hero01\nhero02\n");
    EXPECT_EQ(readPath(target), "root:$6$salt$hash:19000:0:99999:7:::\n");
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace tavrel::test
