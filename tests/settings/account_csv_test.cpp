// The CSV reader and the account rows made from it: quoting, line numbers of bad rows, merging.
#include <gtest/gtest.h>

#include "settings/account_csv.h"
#include "settings/csv.h"

namespace tavrel {
namespace {

TEST(Csv, ParsesQuotedFieldsAndNumbersRecordsByTheirFirstLine) {
    std::vector<CsvRecord> records;
    CsvError error;
    ASSERT_TRUE(parseCsv("a,\"b,\"\"c\"\"\r\nd\",e\r\n\nf,", records, error));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].fields, (std::vector<std::string>{"a", "b,\"c\"\r\nd", "e"}));
    EXPECT_EQ(records[1].line, 3u);
    EXPECT_EQ(records[1].fields, std::vector<std::string>{""});
    EXPECT_EQ(records[2].line, 4u);
    EXPECT_EQ(records[2].fields, (std::vector<std::string>{"f", ""}));
}

TEST(Csv, RejectsBadQuoting) {
    const struct {
        const char* text;
        std::size_t line;
    } cases[] = {{"a,b\nc\"d,e\n", 2}, {"a,\"b\"x\n", 1}, {"a\n\"b\nc\n", 2}};
    for (const auto& c : cases) {
        std::vector<CsvRecord> records;
        CsvError error;
        EXPECT_FALSE(parseCsv(c.text, records, error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
    }
}

TEST(Csv, FieldsAreQuotedOnlyWhenNeeded) {
    EXPECT_EQ(csvField("plain"), "plain");
    EXPECT_EQ(csvField("a,b"), "\"a,b\"");
    EXPECT_EQ(csvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csvField(" padded"), "\" padded\"");
}

TEST(Csv, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("江湖 abc \xF0\x9F\x98\x80"));
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE6\xB1", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

TEST(AccountCsv, EveryBadRowIsReportedWithItsLine) {
    const std::vector<CTask> tasks{CTask{.name = u"t", .id = 9}};
    const std::string text =
        "name,password,room,tasks\n"
        "ok,p,r,0;9\n"
        "short,p\n"
        ",p,r,\n"
        "ok,p,r,\n"
        "x,p,r,8\n"
        "y,p,r,1;z\n";
    std::vector<CsvProblem> problems;
    readAccountCsv(text, tasks, problems);
    std::vector<std::size_t> lines;
    for (const auto& p : problems) lines.push_back(p.line);
    EXPECT_EQ(lines, (std::vector<std::size_t>{3, 4, 5, 6, 7}));

    for (const char* file : {"name,room\nx,y\n", "", "name,password,room,tasks\n\xC3(,p,r,\n"}) {
        problems.clear();
        readAccountCsv(file, tasks, problems);
        EXPECT_EQ(problems.size(), 1u) << file;
    }
}

TEST(AccountCsv, MergeAddsInOrderAndUpdatesInPlace) {
    CTavrelData root;
    root.accounts.push_back(CAcc{.name = u"b", .password = u"old", .room = u"r1", .taskIds = {1}});
    root.accounts.push_back(CAcc{.name = u"a", .password = u"keep", .unopenedPassword = u"x"});
    std::vector<CsvProblem> problems;
    const auto rows =
        readAccountCsv("\xEF\xBB\xBFname,password,room,tasks\nz,pz,rz,2\na,,ra,\nb,new,,3;1\n", {}, problems);
    ASSERT_TRUE(problems.empty());
    const ImportCount count = mergeAccounts(root, rows);
    EXPECT_EQ(count.added, 1);
    EXPECT_EQ(count.updated, 2);
    ASSERT_EQ(root.accounts.size(), 3u);
    EXPECT_EQ(root.accounts[0].name, u"b");
    EXPECT_EQ(root.accounts[0].password, u"new");
    EXPECT_EQ(root.accounts[0].room, u"");
    EXPECT_EQ(root.accounts[0].taskIds, (std::vector<int>{3, 1}));
    EXPECT_EQ(root.accounts[1].password, u"keep");
    EXPECT_EQ(root.accounts[1].unopenedPassword, u"x");
    EXPECT_EQ(root.accounts[1].room, u"ra");
    EXPECT_EQ(root.accounts[2].name, u"z");
    EXPECT_EQ(root.accounts[2].summary, buildSummary(root.accounts[2], root.tasks));

    EXPECT_EQ(writeAccountCsv(root, false), "name,password,room,tasks\r\nb,,,3;1\r\na,,ra,\r\nz,,rz,2\r\n");
}

}  // namespace
}  // namespace tavrel
