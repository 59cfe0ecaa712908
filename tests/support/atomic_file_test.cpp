#include "support/atomic_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavrel {
namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavrel-atomic-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string read(const std::filesystem::path& file) const {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Everything in the folder: a failed write leaves no temporary file behind.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
    }
    std::filesystem::path folder;
};

TEST_F(AtomicFile, ReplacesWithTheGivenMode) {
    const auto file = folder / "out.csv";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0666);
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        std::string error;
        ASSERT_TRUE(writeFileAtomically(file, "new contents", mode, error)) << error;
        EXPECT_EQ(read(file), "new contents");
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(AtomicFile, FailuresSayWhatFailedAndKeepTheOldState) {
    std::string error;
    EXPECT_FALSE(writeFileAtomically(folder / "missing" / "out.csv", "x", 0600, error));
    EXPECT_EQ(error.rfind("cannot create a file in " + (folder / "missing").string() + ": ", 0), 0u) << error;

    // A folder in the file's place cannot be replaced by a file: it stays, and no temporary file is left.
    std::filesystem::create_directory(folder / "taken");
    std::ofstream(folder / "taken" / "inside") << "kept";
    EXPECT_FALSE(writeFileAtomically(folder / "taken", "x", 0600, error));
    EXPECT_EQ(error.rfind("cannot replace " + (folder / "taken").string() + ": ", 0), 0u) << error;
    EXPECT_EQ(read(folder / "taken" / "inside"), "kept");
    EXPECT_EQ(entries(), 1u);
}

// A link the user asked to be written through, whatever form it takes: the target changes in its
// own folder and every link stays a link.
TEST_F(AtomicFile, WritesThroughSymbolicLinks) {
    std::filesystem::create_directories(folder / "shared");
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    const auto target = folder / "shared" / "data";
    std::ofstream(target) << "old";
    std::filesystem::create_symlink("../shared/data", folder / "a" / "data");  // relative
    std::filesystem::create_symlink(folder / "a" / "data", folder / "b" / "data");  // absolute, to a link
    std::filesystem::create_symlink("missing-target", folder / "a" / "dangling");
    struct Case {
        std::filesystem::path written;
        std::filesystem::path expected;
    };
    const Case cases[] = {{folder / "a" / "data", target},
                          {folder / "b" / "data", target},
                          {folder / "a" / "dangling", folder / "a" / "missing-target"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        std::string error;
        ASSERT_TRUE(
            writeFileAtomically(c.written, "through " + c.written.string(), 0600, error, LinkAtPath::writeThrough))
            << error;
        EXPECT_TRUE(std::filesystem::is_symlink(c.written));
        EXPECT_EQ(read(c.expected), "through " + c.written.string());
        EXPECT_EQ(followLinks(c.written), c.expected);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "a" / "data"));
    // No temporary file anywhere: they are made beside the target.
    for (const char* dir : {"shared", "a", "b"})
        for (const auto& e : std::filesystem::directory_iterator(folder / dir))
            EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// A link planted where a program keeps its own file (TavrelData.jh.paused to /etc/shadow, say):
// the write replaces the link and never touches what it points at.
TEST_F(AtomicFile, ALinkAtThePathIsReplacedNotWrittenThrough) {
    std::filesystem::create_directories(folder / "elsewhere");
    const auto target = folder / "elsewhere" / "shadow";
    std::ofstream(target) << "root:secret";
    ::chmod(target.c_str(), 0640);
    const auto file = folder / "TavrelData.jh.paused";
    std::filesystem::create_symlink(target, file);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(file, "hero01\n", 0600, error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(read(file), "hero01\n");
    EXPECT_EQ(read(target), "root:secret");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Whatever is in a file's place, a read ends at once with one line: a FIFO is not waited on, a
// device not read for ever, a folder not taken for a file, a link not followed.
TEST_F(AtomicFile, AReadTakesOnlyARegularFileOfBoundedSize) {
    std::ofstream(folder / "plain") << "a\nb\n";
    std::ofstream(folder / "large") << std::string(2048, 'x');
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder / "folder");
    std::filesystem::create_symlink("/dev/zero", folder / "zero");
    std::filesystem::create_symlink(folder / "plain", folder / "link");
    struct Case {
        std::filesystem::path file;
        LinkToRead link;
        bool ok;
        std::string textOrReason;
    };
    const Case cases[] = {
        {folder / "plain", LinkToRead::refuse, true, "a\nb\n"},
        {folder / "link", LinkToRead::follow, true, "a\nb\n"},
        {folder / "missing", LinkToRead::refuse, true, ""},
        {folder / "fifo", LinkToRead::refuse, false, "it is a FIFO, not a regular file"},
        {folder / "folder", LinkToRead::refuse, false, "it is a folder, not a regular file"},
        {"/dev/zero", LinkToRead::refuse, false, "it is a device, not a regular file"},
        {folder / "zero", LinkToRead::follow, false, "it is a device, not a regular file"},
        {folder / "zero", LinkToRead::refuse, false,
         "it is a symbolic link, which is not followed (the file must be a regular file)"},
        {folder / "link", LinkToRead::refuse, false,
         "it is a symbolic link, which is not followed (the file must be a regular file)"},
        {folder / "large", LinkToRead::refuse, false, "it is larger than 1 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::optional<std::string> text;
        std::string error;
        EXPECT_EQ(readOptionalFile(c.file, 1024, text, error, c.link), c.ok);
        if (c.ok) {
            EXPECT_EQ(text.value_or(""), c.textOrReason);
            EXPECT_EQ(text.has_value(), !c.textOrReason.empty());
        } else {
            EXPECT_EQ(error, "cannot read " + c.file.string() + ": " + c.textOrReason);
        }
    }
    // A name that would break the line is shown escaped.
    std::filesystem::create_directory(folder / "a\nb");
    std::optional<std::string> text;
    std::string error;
    EXPECT_FALSE(readOptionalFile(folder / "a\nb", 1024, text, error));
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find("a\\nb"), std::string::npos) << error;
}

// A writer killed between creating and renaming its temporary file leaves it behind; the next
// write removes it, but never one that a live writer holds or one only just made.
TEST_F(AtomicFile, StaleTemporariesGoAtTheNextWrite) {
    const auto file = folder / "TavrelData.jh";
    const auto make = [&](const std::string& name, bool old) {
        std::ofstream(folder / name) << "left";
        if (old) {
            const timespec times[2] = {{.tv_sec = 1000000000, .tv_nsec = 0}, {.tv_sec = 1000000000, .tv_nsec = 0}};
            ::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0);
        }
    };
    make(".TavrelData.jh.a1B2c3", true);
    make(".TavrelData.jh.Zz9Yy8", true);
    make(".TavrelData.jh.held00", true);
    make(".TavrelData.jh.fresh0", false);
    make(".TavrelData.jh.toolong7", true);  // not a name this program makes
    make(".other.jh.a1B2c3", true);
    make("TavrelData.jh.damaged-20260101-000000", true);
    const int held = ::open((folder / ".TavrelData.jh.held00").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(file, "new", 0600, error)) << error;
    ::close(held);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
              (std::vector<std::string>{".TavrelData.jh.fresh0", ".TavrelData.jh.held00", ".TavrelData.jh.toolong7",
                                        ".other.jh.a1B2c3", "TavrelData.jh", "TavrelData.jh.damaged-20260101-000000"}));
}

}  // namespace
}  // namespace tavrel
