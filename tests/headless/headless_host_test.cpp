// The runner's host: every change of the engine's row store becomes one output line, in the order
// written, without a writer ever waiting for the output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/row_store.h"
#include "headless/headless_host.h"

namespace tavrel {
namespace {

// Lines written to a temporary file.
class Output {
public:
    Output() : file_(std::tmpfile()) {}
    ~Output() { std::fclose(file_); }
    std::FILE* file() const { return file_; }
    std::vector<std::string> lines() const {
        std::fflush(file_);
        std::rewind(file_);
        std::vector<std::string> out;
        std::string line;
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            if (c == '\n') {
                out.push_back(line);
                line.clear();
            } else {
                line += static_cast<char>(c);
            }
        }
        return out;
    }

private:
    std::FILE* file_;
};

TEST(HeadlessHost, EachChangeIsOneLineOfTheProtocol) {
    struct Case {
        const char* name;
        std::function<void(RowStore&)> write;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Cell", [](RowStore& r) { r.setCellText(1, 4, u"登陆:成功"); }, {"cell\t1\t4\t登陆:成功"}},
        // Control characters are written as the log lines write them: a name from a hand-made
        // settings file can neither split a line nor act on the operator's terminal.
        {"CellWithTabsAndBreaks", [](RowStore& r) { r.setCellText(0, 3, u"a\tb\r\nc"); }, {"cell\t0\t3\ta\\tb\\r\\nc"}},
        {"TerminalControls",
         [](RowStore& r) { r.setCellText(0, 2, std::u16string(u"\x1b[2K\x1b[31mhero\a\0\x7f", 16)); },
         {"cell\t0\t2\t\\x1b[2K\\x1b[31mhero\\x07\\x00\\x7f"}},
        {"LineBreakingCharacters",
         [](RowStore& r) { r.setCellText(1, 2, u"a\u0085b\u2028c\u2029d\u000bv\u000cf"); },
         {"cell\t1\t2\ta\\u0085b\\u2028c\\u2029d\\x0bv\\x0cf"}},
        {"BidiOverridesAndInvisibles",
         [](RowStore& r) { r.setCellText(2, 2, u"\u202egnp.exe\u202c\u2066x\u2069\ufeff\u200d"); },
         {"cell\t2\t2\t\\u202egnp.exe\\u202c\\u2066x\\u2069\\ufeff\\u200d"}},
        {"MessageWithControls",
         [](RowStore& r) { r.showMessage(u"失败\r\n\x1b]0;title\a"); },
         {"message\t失败\\r\\n\\x1b]0;title\\x07"}},
        {"EmptyCell", [](RowStore& r) { r.setCellText(2, 1, u""); }, {"cell\t2\t1\t"}},
        {"Color", [](RowStore& r) { r.setRowColor(0, 0xB4EEB4); }, {"color\t0\t#b4eeb4"}},
        {"WhiteKeepsSixDigits", [](RowStore& r) { r.setRowColor(3, 0xFFFFFF); }, {"color\t3\t#ffffff"}},
        {"Message",
         [](RowStore& r) { r.showMessage(u"连接服务器失败，程序终止！"); },
         {"message\t连接服务器失败，程序终止！"}},
        {"ControlsPrintNothing", [](RowStore& r) { r.enableControl(1006, true); }, {}},
        {"ShardRowNumbers", [](RowStore& r) { r.setCellText(1, 1, u"在线"); }, {"cell\t11\t1\t在线"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Output out;
        RowStore rows;
        {
            HeadlessHost host(out.file(), 4);
            if (std::string(c.name) == "ShardRowNumbers") host.setRowNumbers({10, 11, 12, 13});
            host.attachRows(&rows);
            c.write(rows);
            host.flush();
            EXPECT_EQ(host.messagesShown(), std::string(c.name).starts_with("Message") ? 1 : 0);
        }
        EXPECT_EQ(out.lines(), c.lines);
    }
}

// The rows the live view sends again: those whose cells or colour changed, each marked once a
// batch however often it changed; messages and control states mark nothing.
TEST(HeadlessHost, MarksTheRowsWhoseCellsOrColourChanged) {
    Output out;
    RowStore rows;
    HeadlessHost host(out.file(), 6);
    host.attachRows(&rows);
    host.flush();
    const std::uint64_t before = host.changedRows().version();
    rows.setCellText(4, 4, u"存点:完成");
    rows.setCellText(4, 3, u"12:00:00");
    rows.setRowColor(1, 0xFFE1FF);
    rows.showMessage(u"提示");
    rows.enableControl(2, true);
    host.flush();
    EXPECT_EQ(host.changedRows().since(before), (std::vector<int>{1, 4}));
    const std::uint64_t after = host.changedRows().version();
    rows.showMessage(u"提示");
    host.flush();
    EXPECT_TRUE(host.changedRows().since(after).empty());
}

// Four writers at 2,500 cells a second each: every write is a line, and each writer's lines keep
// their order; one writer's interleaved rows come out exactly as written.
TEST(HeadlessHost, TenThousandCellWritesASecondReachTheOutputInOrder) {
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 2500;
    Output out;
    RowStore rows;
    {
        HeadlessHost host(out.file(), kWriters);
        host.attachRows(&rows);
        std::vector<std::thread> writers;
        const auto start = std::chrono::steady_clock::now();
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&rows, w, start] {
                for (int i = 0; i < kPerWriter; ++i) {
                    // Paced to the rate; a slow machine only writes later, never fewer.
                    std::this_thread::sleep_until(start + std::chrono::microseconds(400) * i);
                    const std::string n = std::to_string(i);
                    rows.setCellText(w, 4,
                                     std::u16string(u"n") + static_cast<char16_t>(u'0' + w) + u"-" +
                                         std::u16string(n.begin(), n.end()));
                }
            });
        }
        for (std::thread& t : writers) t.join();
        // The host prints what waits as it goes.
    }
    const auto lines = out.lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kWriters * kPerWriter));
    std::vector<int> next(kWriters, 0);
    for (const std::string& line : lines) {
        ASSERT_EQ(line.rfind("cell\t", 0), 0u) << line;
        const int w = line[5] - '0';
        ASSERT_GE(w, 0);
        ASSERT_LT(w, kWriters);
        EXPECT_EQ(line, "cell\t" + std::to_string(w) + "\t4\tn" + std::to_string(w) + "-" + std::to_string(next[w]));
        ++next[w];
    }
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kPerWriter) << w;

    Output single;
    RowStore rows2;
    std::vector<std::string> expected;
    {
        HeadlessHost host(single.file(), 3);
        host.attachRows(&rows2);
        for (int i = 0; i < 3000; ++i) {
            const int row = i % 3;
            if (i % 7 == 0) {
                rows2.setRowColor(row, static_cast<std::uint32_t>(i));
                char colour[8];
                std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(i));
                expected.push_back("color\t" + std::to_string(row) + "\t" + colour);
            } else {
                const std::string text = std::to_string(i);
                rows2.setCellText(row, 3, std::u16string(text.begin(), text.end()));
                expected.push_back("cell\t" + std::to_string(row) + "\t3\t" + text);
            }
        }
    }
    EXPECT_EQ(single.lines(), expected);
}

// Output that nobody reads does not hold the writers: the printing thread is stuck on a full pipe
// while the engine's writes go on and return.
TEST(HeadlessHost, AStuckOutputDoesNotHoldTheWriters) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* writeEnd = ::fdopen(fds[1], "w");
    ASSERT_NE(writeEnd, nullptr);
    RowStore rows;
    auto host = std::make_unique<HeadlessHost>(writeEnd, 1);
    host->attachRows(&rows);
    // Far more than a pipe holds (64 KiB): the printer blocks, the writers must not.
    const std::u16string text(200, u'x');
    std::thread writer([&] {
        for (int i = 0; i < 5000; ++i) rows.setCellText(0, 4, text);
    });
    writer.join();
    EXPECT_EQ(rows.written(), 5000u);
    // Drain the pipe so that the host can finish and go.
    std::thread reader([&] {
        char buffer[65536];
        while (::read(fds[0], buffer, sizeof buffer) > 0) {
        }
    });
    host.reset();
    std::fclose(writeEnd);
    reader.join();
    ::close(fds[0]);
}

}  // namespace
}  // namespace tavrel
