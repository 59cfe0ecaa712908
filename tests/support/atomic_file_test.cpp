#include "support/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

}  // namespace
}  // namespace tavrel
