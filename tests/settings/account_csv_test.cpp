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
    // A blank line is not skipped but gives a record with one empty field.
    EXPECT_EQ(records[1].fields, std::vector<std::string>{""});
    EXPECT_EQ(records[2].line, 4u);
    // The comma at the very end opens one more, empty field, and the last record needs no line
    // break after it.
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
    // A blank at the start is enough to need quotes, even without a comma, quote or line break.
    EXPECT_EQ(csvField(" padded"), "\" padded\"");
}

TEST(Csv, Utf8Validation) {
    EXPECT_TRUE(isValidUtf8("江湖 abc \xF0\x9F\x98\x80"));
    // In order: an overlong form of "/", the surrogate U+D800, a three-byte character cut after
    // two bytes, U+110000, which is past the last code point, and a byte that never occurs in
    // UTF-8.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE6\xB1", "\xF4\x90\x80\x80", "\xFF"})
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

TEST(AccountCsv, EveryBadRowIsReportedWithItsLine) {
    // Task ids 0 to 4 are accepted by later tests with no tasks at all, so the bad id in this test
    // has to lie outside them and differ from 9.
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
    // Comparing the whole list also proves that a bad row gives one problem and that reading goes
    // on after it.
    for (const auto& p : problems) lines.push_back(p.line);
    EXPECT_EQ(lines, (std::vector<std::size_t>{3, 4, 5, 6, 7}));

    // A header without the needed columns, an empty file and bytes that are not UTF-8 (0xC3 must
    // be followed by a continuation byte, not "(") each give a single problem.
    for (const char* file : {"name,room\nx,y\n", "", "name,password,room,tasks\n\xC3(,p,r,\n"}) {
        problems.clear();
        readAccountCsv(file, tasks, problems);
        EXPECT_EQ(problems.size(), 1u) << file;
    }
}

// Every field refuses what would act on a terminal, break a line or reorder the text around it,
// and the reason never quotes it. Names that look odd but show as themselves pass.
TEST(AccountCsv, ControlLineBreakAndBidiCharactersAreRefusedInEveryField) {
    const struct {
        const char* label;
        std::string row;
        const char* reason;  // nullptr: accepted
    } cases[] = {
        {"escape in name", "\"a\x1b[2Jb\",p,r,", "control character in the name"},
        {"bell in name", "a\ab,p,r,", "control character in the name"},
        {"delete in name", "a\x7f,p,r,", "control character in the name"},
        {"next line in name", "a\u0085b,p,r,", "control character in the name"},
        {"line separator in name", "a\u2028b,p,r,", "control character in the name"},
        {"paragraph separator in name", "a\u2029b,p,r,", "control character in the name"},
        {"right-to-left override in name", "\u202egnp.exe,p,r,", "control character in the name"},
        {"left-to-right embedding in name", "a\u202ab,p,r,", "control character in the name"},
        {"first strong isolate in name", "a\u2068b\u2069,p,r,", "control character in the name"},
        {"right-to-left mark in name", "a\u200fb,p,r,", "control character in the name"},
        {"byte order mark in name", "a\ufeffb,p,r,", "control character in the name"},
        {"zero-width joiner in name", "a\u200db,p,r,", "control character in the name"},
        {"zero-width space in name", "a\u200bb,p,r,", "control character in the name"},
        // Characters that show as nothing: "ok\u00adname" would look like "okname".
        {"soft hyphen in name", "ok\u00adname,p,r,", "control character in the name"},
        {"tag in name", "ok\U000E0041name,p,r,", "control character in the name"},
        {"Hangul filler in name", "ok\u3164name,p,r,", "control character in the name"},
        {"Hangul choseong filler in name", "\u115fok,p,r,", "control character in the name"},
        {"halfwidth Hangul filler in name", "ok\uffa0,p,r,", "control character in the name"},
        {"variation selector in name", "ok\ufe0f,p,r,", "control character in the name"},
        {"noncharacter in name", "ok\ufffe,p,r,", "control character in the name"},
        {"control sequence introducer in name", "ok\u009b31m,p,r,", "control character in the name"},
        {"combining grapheme joiner in name", "o\u034fk,p,r,", "control character in the name"},
        {"escape in password", "a,p\x1bw,r,", "control character in the password"},
        {"line break in password", "a,\"p\nw\",r,", "control character in the password"},
        {"override in password", "a,p\u202ew,r,", "control character in the password"},
        {"line break in room", "a,p,\"江湖\r\n客栈\",", "control character in the room"},
        {"escape in room", "a,p,\x1b[31m客栈,", "control character in the room"},
        {"tab in room", "a,p,\"客\t栈\",", "control character in the room"},
        {"isolate in room", "a,p,\u2066客栈,", "control character in the room"},
        {"line separator in room", "a,p,客\u2028栈,", "control character in the room"},
        {"escape in tasks", "a,p,r,0;\x1b[2J", "control character in the tasks"},
        {"line break in tasks", "a,p,r,\"0\n1\"", "control character in the tasks"},
        {"name checked first", "\u202ea,p\x1b,r\x1b,\x1b", "control character in the name"},
        {"plain", "hero01,p w!,江湖客栈,0;4", nullptr},
        {"no-break and narrow spaces, emoji", "a\u00a0b\u202fc\U0001F600,p,r,", nullptr},
        {"hyphens and quotes", "a\u2010b\u2019c,p,\u300c房\u300d,", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<CsvProblem> problems;
        const auto rows = readAccountCsv("name,password,room,tasks\nok,p,r,\n" + c.row + "\n", {}, problems);
        if (!c.reason) {
            // The streamed text is evaluated only when the check fails, and then there is a first
            // problem, so front() is not called on an empty list.
            EXPECT_TRUE(problems.empty()) << problems.front().text;
            EXPECT_EQ(rows.size(), 2u);
            continue;
        }
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].line, 3u);
        EXPECT_EQ(problems[0].text, c.reason);
    }
}

// Names as the account dialog takes them: white space at the ends is no part of a name, so " bob"
// and "bob" are one name.
TEST(AccountCsv, NamesAreTrimmedAsTheDialogTrimsThem) {
    std::vector<CsvProblem> problems;
    // The ideographic space U+3000 and the no-break space U+00A0 are trimmed like plain blanks.
    auto rows = readAccountCsv("name,password,room,tasks\n\" bob \",p,r,\n\u3000carol\u00a0,p,r,\n", {}, problems);
    ASSERT_TRUE(problems.empty()) << problems.front().text;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, u"bob");
    EXPECT_EQ(rows[1].name, u"carol");
    rows = readAccountCsv("name,password,room,tasks\nbob,p,r,\n\" bob\",p,r,\n\"  \",p,r,\n", {}, problems);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].line, 3u);
    EXPECT_EQ(problems[0].text, "name bob given twice");
    EXPECT_EQ(problems[1].line, 4u);
    EXPECT_EQ(problems[1].text, "empty name");
}

TEST(AccountCsv, MergeAddsInOrderAndUpdatesInPlace) {
    CTavrelData root;
    root.accounts.push_back(CAcc{.name = u"b", .password = u"old", .room = u"r1", .taskIds = {1}});
    root.accounts.push_back(CAcc{.name = u"a", .password = u"keep", .unopenedPassword = u"x"});
    std::vector<CsvProblem> problems;
    // The byte order mark must not become part of the first column's name. The rows come in the
    // order z, a, b, while the accounts stand as b, a: the two known ones keep their places and z
    // goes to the end.
    const auto rows =
        readAccountCsv("\xEF\xBB\xBFname,password,room,tasks\nz,pz,rz,2\na,,ra,\nb,new,,3;1\n", {}, problems);
    ASSERT_TRUE(problems.empty());
    const ImportCount count = mergeAccounts(root, rows);
    EXPECT_EQ(count.added, 1);
    EXPECT_EQ(count.updated, 2);
    ASSERT_EQ(root.accounts.size(), 3u);
    EXPECT_EQ(root.accounts[0].name, u"b");
    EXPECT_EQ(root.accounts[0].password, u"new");
    // An empty room overwrites the old "r1", unlike an empty password, which leaves the stored one
    // alone, as account a shows.
    EXPECT_EQ(root.accounts[0].room, u"");
    // The ids from the file replace the old list and keep the file's order, 3 before 1; they are
    // neither merged nor sorted.
    EXPECT_EQ(root.accounts[0].taskIds, (std::vector<int>{3, 1}));
    EXPECT_EQ(root.accounts[1].password, u"keep");
    // As the row brings no password for a, the unopened one stays as well.
    EXPECT_EQ(root.accounts[1].unopenedPassword, u"x");
    EXPECT_EQ(root.accounts[1].room, u"ra");
    EXPECT_EQ(root.accounts[2].name, u"z");
    EXPECT_EQ(root.accounts[2].summary, buildSummary(root.accounts[2], root.tasks));

    // With false the password column stays but is empty, even for b and z, whose passwords were
    // just set. Read back, such a file leaves the passwords of known accounts as they are.
    EXPECT_EQ(writeAccountCsv(root, false), "name,password,room,tasks\r\nb,,,3;1\r\na,,ra,\r\nz,,rz,2\r\n");
}

}  // namespace
}  // namespace tavrel
