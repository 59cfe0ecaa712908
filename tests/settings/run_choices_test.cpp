#include "settings/run_choices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "settings_fixture.h"

namespace tavrel::test {
namespace {

TEST(RunChoicesText, ReadsTheTwoChoicesAndKeepsUnknownKeys) {
    struct Case {
        const char* label;
        std::string_view text;
        RunChoices expected;
        std::vector<std::string> others;
    };
    const Case cases[] = {
        {"empty", "", {}, {}},
        {"both on", "walks_per_address=1\nfailover=1\n", {.walksPerAddress = true, .failover = true}, {}},
        {"words, blanks, case, CR LF",
         "# mine\r\n\r\n  Walks_Per_Address = on \r\nFAILOVER=No\r\n",
         {.walksPerAddress = true},
         {}},
        {"true and yes", "failover=TRUE\nwalks_per_address=yes", {.walksPerAddress = true, .failover = true}, {}},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "failover=1\r\n",
         {.failover = true},
         {}},
        {"unknown keys kept as they are",
         "x_later = 7\nfailover=1\n#c\nother=a=b\n",
         {.failover = true},
         {"x_later = 7", "other=a=b"}},
    };
    for (const Case& c : cases) {
        RunChoices choices{.walksPerAddress = true, .failover = true};
        std::vector<std::string> others{"stale"};
        std::string error;
        ASSERT_TRUE(parseRunChoices(c.text, "F", choices, &others, error)) << c.label << ": " << error;
        EXPECT_EQ(choices, c.expected) << c.label;
        EXPECT_EQ(others, c.others) << c.label;
    }
}

TEST(RunChoicesText, NamesTheFileAndLineOfABadLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"failover=1\nwalks_per_address\n", "F:2: not key=value"},
        {"# x\n=1\n", "F:2: no key before \"=\""},
        {"failover=2\n", "F:1: failover takes 1 or 0, not \"2\""},
        {"walks_per_address=\n", "F:1: walks_per_address takes 1 or 0, not \"\""},
        {"failover=0\n\nfailover=1\n", "F:3: failover is set twice"},
        {"failover=1\n\xff=1\n", "F: not UTF-8 text"},
        // What is repeated of a value is short and shows as itself.
        {"failover=" + std::string(1 << 20, 'x') + "\n",
         "F:1: failover takes 1 or 0, not \"" + std::string(32, 'x') + "...\""},
        {"failover=\x1b]0;owned\a\n", "F:1: failover takes 1 or 0, not \"\\x1b]0;owned\\x07\""},
    };
    for (const auto& [text, reason] : cases) {
        RunChoices choices{.failover = true};
        std::string error;
        EXPECT_FALSE(parseRunChoices(text, "F", choices, nullptr, error)) << text;
        EXPECT_EQ(error, reason);
        EXPECT_EQ(choices, RunChoices{.failover = true}) << "untouched on a bad file";
    }
}

using RunChoicesFile = SettingsFolder;

TEST_F(RunChoicesFile, MissingIsOffWrittenPrivatelyAndUnknownKeysSurviveASave) {
    RunChoices read{.walksPerAddress = true, .failover = true};
    std::string error;
    ASSERT_TRUE(readRunChoices(folder, read, error)) << error;
    EXPECT_EQ(read, RunChoices{});

    const std::filesystem::path file = folder / "TavrelChoices.txt";
    std::ofstream(file) << "walks_per_address=0\nnewer_choice=5\n";
    ASSERT_TRUE(writeRunChoices(folder, {.walksPerAddress = true}, error)) << error;
    ASSERT_EQ(runChoicesFile(folder), std::filesystem::canonical(file));
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(text.find("\nwalks_per_address=1\nfailover=0\nnewer_choice=5\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(readRunChoices(folder, read, error)) << error;
    EXPECT_EQ(read, RunChoices{.walksPerAddress = true});

    // A bad file is neither read as off nor written over: what it held would be lost.
    std::ofstream(file, std::ios::trunc) << "failover=1\nwalks per address\n";
    EXPECT_FALSE(readRunChoices(folder, read, error));
    EXPECT_EQ(error, runChoicesFile(folder).string() + ":2: not key=value");
    EXPECT_FALSE(writeRunChoices(folder, {}, error));
    EXPECT_EQ(error, runChoicesFile(folder).string() + ":2: not key=value");
    std::ifstream again(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "failover=1\nwalks per address\n");
}

}  // namespace
}  // namespace tavrel::test
