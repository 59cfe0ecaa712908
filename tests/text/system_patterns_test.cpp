// Every pattern the system uses, each on a small page of the kind it reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf.h"
#include "text/pattern.h"

using tavrel::MatchGroup;
using tavrel::Pattern;

namespace {

using Match = std::vector<std::u16string>;  // group texts of one match

// All matches, searching on from the end of the last group of the previous one.
std::vector<Match> allMatches(const Pattern& p, std::u16string_view page) {
    // One Match per hit, holding that hit's group texts in group order. A pattern without groups
    // still yields one empty Match, which is how the table tells "matched" from "not matched".
    std::vector<Match> out;
    std::vector<MatchGroup> g;
    std::size_t from = 0;
    while (p.match(page, g, from)) {
        Match m;
        // Stays -1 when the pattern has no groups or none of them took part, because an unmatched
        // group must not supply a position.
        std::ptrdiff_t end = -1;
        for (const auto& group : g) {
            m.push_back(group.matched() ? std::u16string(page.substr(static_cast<std::size_t>(group.start),
                                                                     static_cast<std::size_t>(group.end - group.start)))
                                        : u"<none>");
            // Groups may nest or come in any order, so the furthest end counts rather than the end
            // of the last entry.
            end = std::max(end, group.end);
        }
        out.push_back(m);
        // The hit is already stored at this point. Without the break, from would not move and the
        // same text would be found again without end.
        if (end < 0) break;  // no group to search on from
        // The search resumes at the end of the captured text, not of the whole match: after
        // {[A-Z]+=[A-Z]+}; it goes on at the semicolon. With an empty capture at the end of the
        // page, from equals the page length and the next search has to find nothing.
        from = static_cast<std::size_t>(end);
    }
    return out;
}

// Spliced into the room link pattern as plain text, so a name with pattern characters in it would
// need escaping first.
const std::u16string kRoomName = u"江湖客栈";

// One pattern, one page and the full list of hits. In expected, {} means no match, {{}} one match
// without groups, and {{a, b}} one match with two groups.
struct SystemCase {
    // Braces mark the groups that are reported. Parentheses only bundle a repetition, so the host
    // pattern gives one text although it also contains a parenthesised part.
    std::u16string pattern;
    std::u16string page;
    std::vector<Match> expected;
};

const std::vector<SystemCase>& systemCases() {
    // Hits stand beside near misses that pin down one condition each. The room page links 客栈
    // before 江湖客栈, and only the second carries the full name. The cookie pattern wants capitals on
    // both sides, so lang=zh and SID=ab12 fail. In the last case the second ^ inside the set is an
    // ordinary excluded character, so 玫^瑰 falls into two matches.
    static const std::vector<SystemCase> cases = {
        // page URL check of the dialogs
        {u"^http://([A-Za-z0-9_\\+\\-]+\\.)+([A-Za-z0-9_\\+\\-]+/)+.*", u"http://www.jh.com/chat/login.asp", {{}}},
        {u"^http://([A-Za-z0-9_\\+\\-]+\\.)+([A-Za-z0-9_\\+\\-]+/)+.*", u"http://jh.com/", {{}}},
        {u"^http://([A-Za-z0-9_\\+\\-]+\\.)+([A-Za-z0-9_\\+\\-]+/)+.*", u" http://www.jh.com/a/", {}},
        {u"^http://([A-Za-z0-9_\\+\\-]+\\.)+([A-Za-z0-9_\\+\\-]+/)+.*", u"http://www.jh.com", {}},
        {u"^http://([A-Za-z0-9_\\+\\-]+\\.)+([A-Za-z0-9_\\+\\-]+/)+.*", u"http://localhost/chat/", {}},
        // proxy address check
        {u"[0-9]+.[0-9]+.[0-9]+.[0-9]+:[0-9]+", u"192.168.1.20:8080", {{}}},
        {u"[0-9]+.[0-9]+.[0-9]+.[0-9]+:[0-9]+", u"192.168.1.20", {}},
        // game host
        {u"http://{([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+}/",
         u"http://www.jh-game.com/login.asp",
         {{u"www.jh-game.com"}}},
        {u"http://{([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+}/", u"http://www.jh.com:81/login.asp", {}},
        // path of a page URL
        {u"http://([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+/{.*}",
         u"http://www.jh.com/chat/login.asp?a=1",
         {{u"chat/login.asp?a=1"}}},
        {u"http://([A-Za-z0-9_\\+\\-]+\\.)+[A-Za-z0-9_\\+\\-]+/{.*}", u"http://www.jh.com/", {{u""}}},
        // form action: quoted, unquoted
        {u"action=[\"]*{[A-Za-z0-9_/\\+\\-]+\\.asp}[\"]*",
         u"<html><body><formname=loginaction=\"login/check.asp\"method=post><inputname=name></form>",
         {{u"login/check.asp"}}},
        {u"action=[\"]*{[A-Za-z0-9_/\\+\\-]+\\.asp}[\"]*",
         u"<formaction=work_ice.aspmethod=post>",
         {{u"work_ice.asp"}}},
        // link target
        {u"href=[']*{[A-Za-z0-9_/\\+\\-]+\\.asp}[']*",
         u"<ahref='work/show.asp'>采冰</a><ahref=help.htm>",
         {{u"work/show.asp"}}},
        // directory part of a path
        {u"{([A-Za-z0-9_\\+\\-]+/)+}", u"farm/garden/zhonghua.asp", {{u"farm/garden/"}}},
        {u"{([A-Za-z0-9_\\+\\-]+/)+}", u"show.asp", {}},
        // room link with a room name
        {u"{changeroom\\.asp\\?roomsn=[0-9]+&chatroomname=" + kRoomName + u"}",
         u"<ahref=\"changeroom.asp?roomsn=2&chatroomname=客栈\">客栈</a>"
         u"<ahref=\"changeroom.asp?roomsn=7&chatroomname=江湖客栈\">江湖客栈</a>",
         {{u"changeroom.asp?roomsn=7&chatroomname=江湖客栈"}}},
        // session cookie in a raw header block
        {u"{[A-Z]+=[A-Z]+};",
         u"HTTP/1.1 200 OK\r\nServer: Microsoft-IIS/6.0\r\nSet-Cookie: lang=zh; path=/\r\n"
         u"Set-Cookie: ASPSESSIONIDQQTBSDRA=NDKFHJKLDFNEKFHGOBAJPLMC; path=/\r\n\r\n",
         {{u"ASPSESSIONIDQQTBSDRA=NDKFHJKLDFNEKFHGOBAJPLMC"}}},
        {u"{[A-Z]+=[A-Z]+};", u"HTTP/1.1 200 OK\r\nSet-Cookie: SID=ab12; path=/\r\n\r\n", {}},
        // one tag
        {u"{<[^>]+>}", u"a<>b<i>c", {{u"<i>"}}},
        // stock count, plot data, name list
        {u"parent.gs\\({[0-9]+}\\)", u"<script>parent.gs(17);parent.go(1,2,3,4);</script>", {{u"17"}}},
        {u"parent.go\\({[0-9]+},{[0-9]+},{[0-9]+},{[0-9]+}",
         u"<script>parent.gs(3);parent.go(1,3,0,25);parent.go(2,0,0,0);parent.go(x);parent.go(3,12,1,8,'成熟');</"
         u"script>",
         {{u"1", u"3", u"0", u"25"}, {u"2", u"0", u"0", u"0"}, {u"3", u"12", u"1", u"8"}}},
        {u"{var chua=new Array\\((\"[^\"]+\"[,]*)+\\);}",
         u"<script>var chua=new Array();var chua=new Array(\"牡丹\",\"玫瑰\",\"百合\");parent.gs(1);</script>",
         {{u"var chua=new Array(\"牡丹\",\"玫瑰\",\"百合\");"}}},
        {u"{[^\"^,]+}", u"\"牡丹\",\"玫^瑰\"", {{u"牡丹"}, {u"玫"}, {u"瑰"}}},
    };
    return cases;
}

}  // namespace

TEST(SystemPatterns, EachOnItsPage) {
    for (const auto& c : systemCases()) {
        SCOPED_TRACE(tavrel::toUtf8(c.pattern + u" on " + c.page));
        const Pattern p(c.pattern);
        // A pattern that does not compile ends the whole test here, so later cases do not run. A
        // wrong result below is recorded and the loop goes on.
        ASSERT_TRUE(p.ok());
        // Comparing complete lists makes a surplus hit fail as well as a missing or misplaced one.
        EXPECT_EQ(allMatches(p, c.page), c.expected);
    }
}
