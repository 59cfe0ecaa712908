/*
 * Checks how log text reaches the disk: one GBK file per category and local day, in a folder under
 * a given base. Most tests share a fixture that builds an OperationLog over an empty temporary
 * base, appends through it and then compares the raw bytes of the day's file. Others put obstacles
 * in the way, such as a missing folder, a link, a FIFO or a plain file, and expect appends to
 * return with at most one warning. The LogLine tests need no disk and check the text of a line
 * itself, from its time prefix to the escaping of control characters.
 */
#include "log/operation_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "codec/gbk.h"
#include "support/utf.h"

namespace fs = std::filesystem;

namespace {

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

// Going through char8_t makes the path library read the bytes as UTF-8, so the Chinese names do
// not depend on the locale.
fs::path utf8Path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

// Binary mode keeps the bytes as they were written. A file that cannot be opened also reads as an
// empty string, so a test about an empty file has to check that it exists as well.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class OperationLogTest : public ::testing::Test {
protected:
    fs::path base;
    std::unique_ptr<tavrel::OperationLog> log;
    void SetUp() override {
        // The process id and the test name keep test processes that run side by side out of each
        // other's folders.
        base = fs::temp_directory_path() / ("tavrel-log-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base);
        log = std::make_unique<tavrel::OperationLog>(base);
    }
    void TearDown() override { fs::remove_all(base); }
    // The day's file of a category (taken after the appends; a test never spans midnight's
    // second both ways, so one of the two names is right).
    fs::path fileOf(const std::string& stem) const { return log->directory() / utf8Path(stem + today() + ".txt"); }
};

}  // namespace

TEST_F(OperationLogTest, FolderIsPreparedBesideTheGivenBase) {
    EXPECT_EQ(log->directory(), base / utf8Path("操作日志"));
    EXPECT_TRUE(fs::is_directory(log->directory()));
    tavrel::OperationLog again(base);  // an existing folder is fine
    EXPECT_TRUE(fs::is_directory(again.directory()));
}

TEST_F(OperationLogTest, AppendsInOrderAsGbkWithoutBom) {
    log->append(u"登陆存点", u"12:00:00:〖甲〗存点:成功\r\n");
    log->append(u"登陆存点", u"12:05:00:〖甲〗存点:连接服务器失败\r\n");
    EXPECT_EQ(readAll(fileOf("登陆存点")),
              tavrel::toGbk(u"12:00:00:〖甲〗存点:成功\r\n12:05:00:〖甲〗存点:连接服务器失败\r\n"));
}

TEST_F(OperationLogTest, ABatchKeepsEachCategorysOrderInItsOwnFile) {
    // The categories are interleaved on purpose, and the empty entry must add nothing to its file.
    const std::vector<tavrel::LogEntry> batch{
        {u"登陆存点", u"1\r\n"}, {u"退出", u"a\r\n"}, {u"登陆存点", u"2\r\n"}, {u"退出", u""}, {u"登陆存点", u"3\r\n"}};
    // Written first, so the batch must extend an existing file rather than replace it.
    log->append(u"登陆存点", u"0\r\n");
    log->appendAll(batch);
    EXPECT_EQ(readAll(fileOf("登陆存点")), "0\r\n1\r\n2\r\n3\r\n");
    EXPECT_EQ(readAll(fileOf("退出")), "a\r\n");
}

TEST_F(OperationLogTest, EmptyTextStillCreatesTheFile) {
    log->append(u"退出", u"");
    EXPECT_TRUE(fs::exists(fileOf("退出")));
    EXPECT_EQ(fs::file_size(fileOf("退出")), 0u);
}

TEST_F(OperationLogTest, ConcurrentAppendsAreWholeAndNoneIsLost) {
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string line = "〖账号" + std::to_string(t) + "〗花园:第" + std::to_string(i) + "次收获\r\n";
                log->append(u"花园", tavrel::fromUtf8(line));
            }
        });
    for (auto& th : threads) th.join();
    const std::u16string content = tavrel::fromGbk(readAll(fileOf("花园")));
    std::map<std::u16string, int> seen;
    std::size_t from = 0;
    // Each turn cuts out one line without its CR LF, and from then points just past the pair.
    for (std::size_t end = content.find(u"\r\n"); end != std::u16string::npos; end = content.find(u"\r\n", from)) {
        ++seen[content.substr(from, end - from)];
        from = end + 2;
    }
    // Holds only if the file ends in CR LF, with no partial line left over.
    EXPECT_EQ(from, content.size());
    // The 8 * 1000 texts all differ, so 8000 keys are expected. This must come before the lookups
    // below, because operator[] would insert a missing line and change the size.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; i += 97)
            EXPECT_EQ(seen[tavrel::fromUtf8("〖账号" + std::to_string(t) + "〗花园:第" + std::to_string(i) + "次收获")],
                      1);
    for (const auto& [line, count] : seen) EXPECT_EQ(count, 1);
}

TEST_F(OperationLogTest, CategoryFromUserDataStaysInsideTheFolder) {
    log->append(u"../x", u"a");
    log->append(u"..", u"b");
    log->append(u"a:b*?\"<>|\\c\x01", u"c");
    EXPECT_EQ(readAll(fileOf(".._x")), "a");
    EXPECT_EQ(readAll(fileOf("__")), "b");
    // Each forbidden character becomes one underscore: the colon gives one, the seven from * to
    // the backslash give seven, and the final control character gives one.
    EXPECT_EQ(readAll(fileOf("a_b_______c_")), "c");
    std::vector<fs::path> outside;
    for (const auto& e : fs::directory_iterator(base))
        if (e.path().filename() != utf8Path("操作日志")) outside.push_back(e.path());
    EXPECT_TRUE(outside.empty());
    // Looks one level above base, where the name would land if it were resolved against base
    // instead of the log folder.
    EXPECT_FALSE(fs::exists(base.parent_path() / utf8Path("x" + today() + ".txt")));
}

TEST_F(OperationLogTest, FailuresStayInside) {
    fs::remove_all(log->directory());
    log->append(u"工作", u"dropped");  // the folder is gone: nothing happens, nothing throws
    // Also shows that append does not recreate the folder.
    EXPECT_FALSE(fs::exists(fileOf("工作")));
}

// A link planted in the log folder never leads an append elsewhere, nor does a FIFO hold it; a
// new file is private like every file of the folder.
TEST_F(OperationLogTest, AppendsFollowNoLinkAndMakePrivateFiles) {
    std::vector<std::string> warnings;
    log = std::make_unique<tavrel::OperationLog>(base, [&](const std::string& text) { warnings.push_back(text); });
    const fs::path target = base / "shadow";
    std::ofstream(target) << "root:x\n";
    fs::create_symlink(target, fileOf("登陆"));
    // Opening a FIFO for writing normally blocks until a reader comes, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(fileOf("退出").c_str(), 0600), 0);
    log->append(u"登陆", u"planted\r\n");
    log->append(u"退出", u"held\r\n");
    log->append(u"工作", u"fine\r\n");
    EXPECT_EQ(readAll(target), "root:x\n");
    // The link accounts for the one warning; the append to the FIFO adds no second one.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("it is a symbolic link, which is not followed; log entries are dropped"),
              std::string::npos)
        << warnings[0];
    EXPECT_EQ(readAll(fileOf("工作")), "fine\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(fileOf("工作").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogLine, PrefixHasTimeNameAndLabel) {
    const std::u16string line = tavrel::logLinePrefix(u"甲", u"存点:");
    // Eight characters of time and a colon make 9, the bracketed one-character name adds 3 and the
    // label 3, 15 in all.
    ASSERT_EQ(line.size(), 9u + 1 + 1 + 1 + 3);
    // Positions 2 and 5 are left out because they hold the colons of the time.
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) EXPECT_TRUE(line[i] >= u'0' && line[i] <= u'9') << i;
    EXPECT_EQ(line.substr(8), u":〖甲〗存点:");
    const std::u16string time = tavrel::timeOfDayText();
    ASSERT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], u':');
    EXPECT_EQ(time[5], u':');
}

// Whatever a name, a label or a page's text holds, a line stays one line: control characters are
// written as visible escapes, and only the line's own CR LF ends it.
TEST(LogLine, ControlCharactersCannotForgeOrCutLines) {
    struct Case {
        std::u16string name, label, detail;
        std::u16string expected;  // after the time
    };
    // The name with a NUL is built with an explicit length of 3, since a plain literal would end
    // at the NUL. Characters without a short escape come out as two hex digits, such as \x1b.
    const Case cases[] = {
        {u"hero01\r\n03:00:00:〖hero01〗登陆:FAKE-INJECTED", u"登陆:", u"",
         u":〖hero01\\r\\n03:00:00:〖hero01〗登陆:FAKE-INJECTED〗登陆:\r\n"},
        {u"甲", u"登陆:", u"page\r\n03:00:00:〖乙〗登陆:成功", u":〖甲〗登陆:page\\r\\n03:00:00:〖乙〗登陆:成功\r\n"},
        {std::u16string(u"a\0b", 3), u"存\t点:", u"x\x1by", u":〖a\\x00b〗存\\t点:x\\x1by\r\n"},
        {u"甲", u"存点:", u"", u":〖甲〗存点:\r\n"},
    };
    for (const Case& c : cases) {
        const std::u16string line = tavrel::logLine(c.name, c.label, c.detail);
        ASSERT_GT(line.size(), 8u);
        EXPECT_EQ(line.substr(8), c.expected);
        // The first LF being the last character, and the first CR the one before it, proves that
        // neither occurs earlier in the line.
        EXPECT_EQ(line.find(u'\n'), line.size() - 1);
        EXPECT_EQ(line.find(u'\r'), line.size() - 2);
    }
    // CR LF pairs at the very end of a detail are the caller's own empty lines.
    EXPECT_EQ(tavrel::logLine(u"甲", u"花园:", u"a\rb\r\n").substr(8), u":〖甲〗花园:a\\rb\r\n\r\n");
}

// A log folder that cannot be made is said once, and appends still return as if nothing happened.
TEST(OperationLogWarning, AFolderThatCannotBeWrittenWarnsOnce) {
    const fs::path base = fs::temp_directory_path() / ("tavrel-log-warning-" + std::to_string(::getpid()));
    fs::remove_all(base);
    // The temporary stream closes at the end of this statement, so a regular file already occupies
    // the path when the log tries to make its folder beneath it.
    std::ofstream(base) << "a file where the log folder's parent should be";
    std::vector<std::string> warnings;
    {
        tavrel::OperationLog log(base, [&](const std::string& text) { warnings.push_back(text); });
        for (int i = 0; i < 3; ++i) log.append(u"登陆", u"一行\r\n");
    }
    fs::remove_all(base);
    // Construction and three failed appends together give a single warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("log entries are dropped"), std::string::npos) << warnings[0];
}
