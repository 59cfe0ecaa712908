/*
 * Checks the text handling that comes before a browser is started: splitting a command line,
 * finding its program on PATH, reading cookie text into pairs and accepting page addresses. The
 * splitting, cookie and address tests are tables of input and expected result. The lookup tests
 * run on a fixture that points PATH at temporary folders, so browsers installed on the machine
 * cannot change the outcome.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "browser/command_line.h"
#include "browser/hand_over.h"
#include "browser_test_support.h"

namespace tavrel {
namespace {

using Words = std::vector<std::string>;

TEST(BrowserCommandLine, SplitsWithoutAShell) {
    struct Case {
        const char* text;
        // nullopt means the text could not be split, as with an unclosed quote; an empty list
        // means it held no words.
        std::optional<Words> words;
    };
    // Touching pieces join into one word, so 'it''s' gives its. Inside double quotes a backslash
    // escapes a quote or another backslash, but before n it stays as a character. A quoted empty
    // string still counts as a word.
    const Case cases[] = {
        {"", Words{}},
        {"   \t ", Words{}},
        {"/usr/bin/chromium", Words{"/usr/bin/chromium"}},
        {"  chromium   --headless  ", Words{"chromium", "--headless"}},
        {"\"/opt/My Browser/chrome\" --x", Words{"/opt/My Browser/chrome", "--x"}},
        {"'/opt/a b/c' 'it''s'", Words{"/opt/a b/c", "its"}},
        {"\"say \\\"hi\\\" \\\\ \\n\"", Words{"say \"hi\" \\ \\n"}},
        {"/opt/a\\ b/c", Words{"/opt/a b/c"}},
        {"a'b c'd", Words{"ab cd"}},
        {"\"\"", Words{""}},
        {"$HOME `id` ; rm *", Words{"$HOME", "`id`", ";", "rm", "*"}},
        {"/usr/bin/浏览器 🌐", Words{"/usr/bin/浏览器", "🌐"}},
        {"\"unclosed", std::nullopt},
        {"'unclosed", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.text), c.words) << c.text;
}

class ProgramLookup : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        oldPath_ = old ? old : "";
        bin_ = temp_.path() / "bin";
        other_ = temp_.path() / "other";
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(other_);
        // other_ is searched before bin_.
        setenv("PATH", (other_.string() + ":" + bin_.string()).c_str(), 1);
    }
    // PATH belongs to the whole process, so later tests would otherwise search the removed
    // folders.
    void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

    std::filesystem::path program(const std::filesystem::path& folder, const std::string& name,
                                  bool executable = true) {
        const std::filesystem::path p = folder / name;
        // The unnamed stream closes at the end of this statement, so the file exists when chmod
        // sets its mode.
        std::ofstream(p) << "#!/bin/sh\n";
        ::chmod(p.c_str(), executable ? 0755 : 0644);
        return p;
    }

    test::TempFolder temp_;
    std::filesystem::path bin_;
    std::filesystem::path other_;
    std::string oldPath_;
};

// Files pile up from step to step. With both in bin_, google-chrome wins over microsoft-edge, so
// the order of names decides, not which was there first.
TEST_F(ProgramLookup, EmptyPathTakesTheFirstBrowserFamilyProgramOnPath) {
    EXPECT_EQ(browserCommand(""), std::nullopt);
    program(bin_, "microsoft-edge");
    EXPECT_EQ(browserCommand(" "), (Words{(bin_ / "microsoft-edge").string()}));
    program(bin_, "google-chrome");
    EXPECT_EQ(browserCommand(""), (Words{(bin_ / "google-chrome").string()}));
    program(bin_, "chromium", false);  // not executable: passed over
    EXPECT_EQ(browserCommand(""), (Words{(bin_ / "google-chrome").string()}));
    program(other_, "chromium");
    EXPECT_EQ(browserCommand(""), (Words{(other_ / "chromium").string()}));
}

TEST_F(ProgramLookup, NamesAreLookedUpAndPathsTakenAsTheyAre) {
    program(bin_, "mybrowser");
    EXPECT_EQ(browserCommand("mybrowser --a 'b c'"), (Words{(bin_ / "mybrowser").string(), "--a", "b c"}));
    EXPECT_EQ(browserCommand("missing --a"), std::nullopt);
    // Nothing here creates this path: a word with a slash is returned without a lookup.
    EXPECT_EQ(browserCommand("./rel/path"), (Words{"./rel/path"}));
    EXPECT_EQ(browserCommand("'unclosed"), std::nullopt);
    // A folder normally carries execute bits too, so a permission check alone would accept it.
    std::filesystem::create_directories(bin_ / "folder");
    EXPECT_EQ(browserCommand("folder"), std::nullopt);
}

TEST(BrowserCookie, PairsOfTheCookieText) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(cookiePairs("ASPSESSIONIDQQ=ABCDEF"), (Pairs{{"ASPSESSIONIDQQ", "ABCDEF"}}));
    EXPECT_EQ(cookiePairs(" A=1;B=2 ; ; C = 3 ;"), (Pairs{{"A", "1"}, {"B", "2"}, {"C", "3"}}));
    // A piece without an equals sign or without a name is dropped, and only the first equals sign
    // splits, leaving x=y as the value.
    EXPECT_EQ(cookiePairs("flag; =nameless; D=x=y"), (Pairs{{"D", "x=y"}}));
    EXPECT_TRUE(cookiePairs("").empty());
}

TEST(BrowserUrl, OnlyPlainHttpPagesAreShown) {
    // Scheme and host may be in capitals, and port and path are optional.
    for (const char* url : {"http://game.example.com/chat/jhlt.asp", "HTTP://Game.Example.com/",
                            "http://127.0.0.1:8080/x", "http://jh.example.cn/chat/聊天.asp", "http://host"}) {
        EXPECT_TRUE(plainHttpUrl(url)) << url;
    }
    // Besides other schemes, this covers addresses with no host before the path or port, and a
    // line break or leading space in otherwise good ones.
    for (const char* url : {"", "https://game.example.com/", "file:///etc/passwd", "javascript:alert(1)",
                            "data:text/html,x", "chrome://settings", "http://", "http:///path", "http://:80/",
                            "game.example.com/chat/jhlt.asp", "http://a/\nb", " http://a/"}) {
        EXPECT_FALSE(plainHttpUrl(url)) << url;
    }
}

}  // namespace
}  // namespace tavrel
