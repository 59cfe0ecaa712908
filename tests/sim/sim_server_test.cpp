// The simulator's HTTP side: the journal keeps requests byte for byte, keep-alive and many
// connections work, and each fault does what it says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "sim/sim_fixture.h"
#include "sim_test_util.h"

namespace tavrel::sim {
namespace {

using testing::login;
using namespace std::chrono_literals;

// Covers the transport beneath the game pages: request parsing, the journal, connection handling,
// injected faults and shutdown. Requests go through SimClient, or as raw bytes where exact form
// matters, and results are read from the answer, the journal, the server's counters and the
// account state. Faults and page overrides are set on the running simulator, whereas renamed pages
// need their own fixture because they belong to the world it starts with. Several tests depend on
// work done by other threads, so they poll with a limit or wait on the journal before they assert.
class SimServerTest : public SimulatorTest {};

TEST_F(SimServerTest, JournalKeepsTargetHeadersAndBodyByteForByte) {
    SimClient c(port());
    std::string target = "/chat/changeroom.asp?roomsn=2&chatroomname=" + utf8ToGbk("江湖客栈");
    // The body mixes a plain space with lower-case escapes. Any decoding or re-encoding on the way
    // to the journal would change it.
    std::string body = "name=a b&pass=%b4%f3x";
    std::string request = "POST " + target +
                          " HTTP/1.1\r\n"
                          "Accept:  */*\r\n"
                          "Referer: http://game.example.com/\r\n"
                          "Cookie: \r\n"
                          "Host: game.example.com\r\n"
                          "X-Odd:\tvalue with trailing blank \r\n"
                          "Content-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_TRUE(c.raw(request).ok);
    // The port is read while the connection is still open, because a closed client reports 0.
    std::uint16_t clientPort = c.localPort();

    auto entries = journal().entries();
    ASSERT_EQ(entries.size(), 1u);
    const JournalEntry& e = entries[0];
    EXPECT_EQ(e.method, "POST");
    EXPECT_EQ(e.target, target);
    EXPECT_EQ(e.path, "chat/changeroom.asp");
    EXPECT_EQ(e.clientPort, clientPort);
    EXPECT_EQ(e.body, body);
    const std::vector<std::string> expected = {"Accept:  */*",
                                               "Referer: http://game.example.com/",
                                               "Cookie: ",
                                               "Host: game.example.com",
                                               "X-Odd:\tvalue with trailing blank ",
                                               "Content-Length: " + std::to_string(body.size())};
    // The stored lines keep their order, the double space, the tab and the trailing blank. The
    // header() lookup below is the lenient view: it ignores case and trims the value.
    EXPECT_EQ(e.headerLines, expected);
    EXPECT_EQ(e.header("x-odd"), "value with trailing blank");

    std::string json = Journal::toJson(e);
    EXPECT_NE(json.find("\"Accept:  */*\""), std::string::npos);
    EXPECT_NE(json.find("chatroomname=\\u00bd\\u00ad"), std::string::npos);  // 江 is BD AD in GBK
    EXPECT_NE(json.find("\"X-Odd:\\u0009value"), std::string::npos);
    EXPECT_NE(json.find("\"path\":\"chat/changeroom.asp\""), std::string::npos);
}

TEST_F(SimServerTest, KeepAliveServesManyRequestsOnOneConnection) {
    SimClient c(port());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(c.get("/").ok);
    auto entries = journal().entries();
    ASSERT_EQ(entries.size(), 5u);
    for (const auto& e : entries) {
        EXPECT_EQ(e.connection, entries[0].connection);
        EXPECT_EQ(e.clientPort, entries[0].clientPort);
    }
}

TEST_F(SimServerTest, ManyConnectionsAtOnce) {
    constexpr int kThreads = 40, kRequests = 10;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            SimClient c(port());
            // Odd threads share one account and even threads the other, so twenty logins compete
            // for each session.
            std::string name = t % 2 ? "hero09" : "hero10";
            std::string cookie = login(c, name, t % 2 ? "pass09" : "pass10");
            for (int i = 0; i < kRequests; ++i)
                if (c.post("/garden/huaok.asp?username=" + name, "actid=-1&flowerid=-1", cookie)
                        .text()
                        .find("parent.gs(") != std::string::npos)
                    ++good;
        });
    for (auto& t : threads) t.join();
    // One session per account: only the latest login of each account still reads its farm.
    EXPECT_GE(good.load(), 2 * kRequests);
    // Each thread sends one login and ten reads, giving 40 * 11 = 440 entries, whether or not the
    // session was still live.
    EXPECT_EQ(journal().size(), static_cast<std::size_t>(kThreads * (kRequests + 1)));
}

int processThreads() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    // Returns -1 when the count cannot be read, as on a system without Linux's /proc.
    return -1;
}

// Keep-alive connections wait on the server's loop: hundreds of them open at once add no thread.
TEST_F(SimServerTest, IdleKeepAliveConnectionsCostNoThreadEach) {
    constexpr int kConnections = 300;
    // The fixture's server is already running here, so its own threads are part of the baseline
    // and only growth is measured.
    const int before = processThreads();
    std::vector<std::unique_ptr<SimClient>> clients;
    for (int i = 0; i < kConnections; ++i) {
        clients.push_back(std::make_unique<SimClient>(port()));
        ASSERT_TRUE(clients.back()->get("/").ok);
    }
    EXPECT_EQ(sim().openConnections(), kConnections);
    // The margin leaves room for a few unrelated threads, while one thread per connection would
    // add 300.
    EXPECT_LT(processThreads() - before, 8);
    // Each is still served on its own connection after the others.
    for (auto& c : clients) EXPECT_EQ(c->get("/index.asp").status, 200);
    std::set<std::uint64_t> connections;
    for (const auto& e : journal().entries()) connections.insert(e.connection);
    // Reconnecting would also give 200 answers, so the distinct connection ids are counted: 600
    // requests over exactly 300 connections.
    EXPECT_EQ(connections.size(), static_cast<std::size_t>(kConnections));
    EXPECT_EQ(sim().server().requestsServed(), 2u * kConnections);
}

TEST_F(SimServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
    sim().server().setMaxConnections(2);
    SimClient a(port()), b(port()), c(port());
    EXPECT_TRUE(a.get("/").ok);
    EXPECT_TRUE(b.get("/").ok);
    EXPECT_FALSE(c.get("/").ok);
    EXPECT_EQ(sim().server().refusedConnections(), 1u);
    a.close();
    // The server notices the close on its own thread, so the test polls for up to 5 seconds.
    // Connecting the next client at once could find the cap still reached.
    for (int i = 0; i < 500 && sim().openConnections() > 1; ++i) std::this_thread::sleep_for(10ms);
    SimClient d(port());
    EXPECT_TRUE(d.get("/").ok);
}

// The journal file is written off the request path; flush() waits for every line, in order.
TEST(JournalFileTest, EveryEntryReachesTheFileInSeqOrder) {
    const std::string file = ::testing::TempDir() + "tavrel-journal-" + std::to_string(::getpid()) + ".jsonl";
    std::remove(file.c_str());
    constexpr int kThreads = 4, kEach = 500;
    {
        Journal journal;
        // Capacity 0 keeps nothing in memory. The file must still receive every entry, which is
        // why size() is 0 below while recorded() is 2000.
        journal.setCapacity(0);
        ASSERT_TRUE(journal.writeTo(file));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&journal, t] {
                for (int i = 0; i < kEach; ++i) {
                    HttpRequest r;
                    r.method = "GET";
                    r.target = "/t" + std::to_string(t) + "?i=" + std::to_string(i);
                    journal.record(r, r.target.substr(1));
                }
            });
        for (auto& t : threads) t.join();
        // Reading before the flush could miss lines that the writer has not yet put in the file.
        journal.flush();
        std::ifstream in(file);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
            EXPECT_EQ(line.rfind("{\"seq\":" + std::to_string(lines) + ",", 0), 0u) << line;
        }
        EXPECT_EQ(lines, kThreads * kEach);
        EXPECT_EQ(journal.size(), 0u);
        EXPECT_EQ(journal.recorded(), static_cast<std::uint64_t>(kThreads * kEach));
        // Entries recorded after the flush reach the file by the destructor at the latest.
        HttpRequest last;
        last.method = "GET";
        last.target = "/last";
        journal.record(last, "last");
    }
    std::ifstream in(file);
    std::string line, previous;
    while (std::getline(in, line)) previous = line;
    EXPECT_NE(previous.find("\"target\":\"/last\""), std::string::npos) << previous;
    std::remove(file.c_str());
}

TEST_F(SimServerTest, ChunkedBodiesExpectContinueHttp10AndAbsoluteTargets) {
    SimClient c(port());
    // Chunk sizes are hexadecimal: 7 covers "name=he" and 10 means 16 bytes, "ro01&pass=pass01".
    // The split falls inside the name, so the login works only if the chunks are joined before the
    // form is parsed.
    SimReply chunked = c.raw(
        "POST /login.asp HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
        "Expect: 100-continue\r\n\r\n7\r\nname=he\r\n10\r\nro01&pass=pass01\r\n0\r\n\r\n");
    // The interim 100 answer comes first; the real one follows on the same connection.
    EXPECT_EQ(chunked.status, 100);
    // Sending nothing just reads the next answer from the connection.
    SimReply real = c.raw("");
    EXPECT_EQ(real.status, 200);
    EXPECT_FALSE(real.cookie().empty());
    EXPECT_EQ(journal().entries().at(0).body, "name=hero01&pass=pass01");
    EXPECT_TRUE(game().isLoggedIn("hero01"));

    SimClient old(port());
    SimReply r10 = old.raw("GET http://game.example.com/chat/savevalue.asp HTTP/1.0\r\nHost: game.example.com\r\n\r\n");
    EXPECT_EQ(r10.status, 200);
    EXPECT_EQ(r10.header("Connection"), "close");
    // The absolute target is reduced to the page's path. It is entry 1 because the interim answer
    // and the login together made a single entry.
    EXPECT_EQ(journal().entries().at(1).path, "chat/savevalue.asp");
    EXPECT_EQ(old.localPort(), 0);  // closed after the answer
}

TEST_F(SimServerTest, JournalKeepsTheNewestEntriesWithinItsCapacity) {
    journal().setCapacity(8);
    SimClient c(port());
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(c.get("/index.asp?n=" + std::to_string(i)).ok);
    auto entries = journal().entries();
    EXPECT_GE(entries.size(), 8u);
    // The journal may run slightly over its capacity before it drops old entries, so eight to ten
    // are accepted here.
    EXPECT_LE(entries.size(), 10u);
    EXPECT_EQ(entries.back().seq, 30u);
    EXPECT_EQ(entries.back().target, "/index.asp?n=29");
    EXPECT_EQ(journal().recorded(), 30u);
    // The wait counts all recorded requests, not those still held. Thirty is therefore reached at
    // once, although at most ten remain.
    EXPECT_TRUE(journal().waitForCount(30, 0ms));
}

TEST_F(SimServerTest, UnknownPathsAre404AndBadRequestsAre400) {
    SimClient c(port());
    EXPECT_EQ(c.get("/no/such/page.asp").status, 404);
    // The malformed request gets its own client, so the result does not depend on the state of the
    // first connection.
    SimClient bad(port());
    EXPECT_EQ(bad.raw("NONSENSE\r\n\r\n").status, 400);
}

// One row of the fault table. It separates what the client sees from what the game did, since an
// answer can be lost after the request has already taken effect.
struct FaultCase {
    const char* label;
    Fault fault;
    bool answered;  // a complete answer arrives
    int status;  // when answered
    bool reachesGame;  // the save point is counted
};

TEST_F(SimServerTest, FaultsPerPath) {
    // The four values of a fault are kind, delay, extra body bytes and number of hits. The huge
    // body is 3 << 20 = 3,145,728 bytes, and a count of 1 means the fault is gone after one
    // request.
    const FaultCase cases[] = {
        {"502", {FaultKind::BadGateway, 0ms, 0, 1}, true, 502, false},
        {"close mid-answer", {FaultKind::CloseMidAnswer, 0ms, 0, 1}, false, 0, true},
        {"garbage", {FaultKind::Garbage, 0ms, 0, 1}, false, 0, false},
        {"close without answer", {FaultKind::CloseWithoutAnswer, 0ms, 0, 1}, false, 0, false},
        {"huge body", {FaultKind::HugeBody, 0ms, 3u << 20, 1}, true, 200, true},
        {"delay past the client's time-out", {FaultKind::None, 1500ms, 0, 1}, false, 0, true},
    };
    SimClient login0(port());
    std::string cookie = login(login0, "hero05", "pass05");
    for (const FaultCase& fc : cases) {
        SCOPED_TRACE(fc.label);
        // The count is read afresh for each row, because the follow-up request at the end of every
        // round also adds a save point.
        int saves = game().account("hero05").savePoints;
        // The path is written in another case and without the leading slash, and must still match
        // the request below.
        sim().setFault("CHAT/SaveValue.asp", fc.fault);
        // Only the delayed answer is meant to miss the client's limit.
        SimClient c(port(), fc.fault.delay > 0ms ? 500ms : 10s);
        SimReply r = c.get("/chat/savevalue.asp", cookie);
        EXPECT_EQ(r.ok, fc.answered);
        if (fc.answered) {
            EXPECT_EQ(r.status, fc.status);
            if (fc.status == 502) {
                EXPECT_NE(r.body.find("502 Bad Gateway"), std::string::npos);
            }
            if (fc.fault.kind == FaultKind::HugeBody) {
                EXPECT_GT(r.body.size(), fc.fault.hugeBytes);
                EXPECT_NE(r.text().find("保存"), std::string::npos);
            }
        }
        // Part of the body must have arrived, which tells this fault from a connection closed
        // without an answer.
        if (fc.fault.kind == FaultKind::CloseMidAnswer) {
            EXPECT_FALSE(r.body.empty());
        }
        const int expected = saves + (fc.reachesGame ? 1 : 0);
        // The client gives up after 500 ms while the answer is held for 1500 ms, so the game's
        // count may lag behind. The loop waits up to 10 seconds and ends at once where no change
        // is expected.
        for (int i = 0; i < 1000 && game().account("hero05").savePoints < expected; ++i)
            std::this_thread::sleep_for(10ms);  // a delayed answer's request may still be on its way in
        EXPECT_EQ(game().account("hero05").savePoints, expected);
        // The fault was for one request only.
        SimClient after(port());
        EXPECT_NE(after.get("/chat/savevalue.asp", cookie).text().find("保存"), std::string::npos);
    }
    // Other paths are not touched; "*" hits every path without a fault of its own.
    sim().setFault("*", {FaultKind::BadGateway, 0ms, 0, -1});
    // A fault of kind None does nothing by itself, but as the path's own entry it takes precedence
    // over "*" and so shields the page.
    sim().setFault("chat/jhlt.asp", {FaultKind::None, 0ms, 0, -1});
    SimClient c(port());
    EXPECT_EQ(c.get("/chat/savevalue.asp", cookie).status, 502);
    EXPECT_EQ(c.get("/chat/jhlt.asp", cookie).status, 200);
    sim().clearFaults();
    EXPECT_EQ(c.get("/chat/savevalue.asp", cookie).status, 200);
}

TEST_F(SimServerTest, CannedAnswersHitByAccountAndBodyText) {
    SimClient a(port()), b(port());
    const std::string cookieA = login(a, "hero01", "pass01");
    const std::string cookieB = login(b, "hero02", "pass02");
    const auto talk = [&](SimClient& c, const std::string& cookie, const std::string& said) {
        return c.post("/chat/talk.asp", "sy=" + utf8ToGbk(said) + "&username=x", cookie).text();
    };
    // Account and text must both match. The text is given in UTF-8 and still matches a body sent
    // as GBK.
    sim().addFault("chat/talk.asp", {.kind = FaultKind::Canned,
                                     .times = 2,
                                     .body = "<p>发言速度太快</p>",
                                     .account = "hero02",
                                     .bodyContains = "申领"});
    // Another account, or another text, gets the game's own answer.
    EXPECT_EQ(talk(a, cookieA, "/申领金币$ ").find("发言速度太快"), std::string::npos);
    EXPECT_EQ(talk(b, cookieB, "你好").find("发言速度太快"), std::string::npos);
    const int claims = game().account("hero02").coinClaims;
    for (int n = 0; n < 2; ++n) EXPECT_EQ(talk(b, cookieB, "/申领金币$ "), "<p>发言速度太快</p>");
    // An unchanged claim count shows that the canned answer replaced the game's handling and did
    // not merely overwrite its page.
    EXPECT_EQ(game().account("hero02").coinClaims, claims);  // the game never saw them
    // Spent after two hits.
    EXPECT_NE(talk(b, cookieB, "/申领金币$ "), "<p>发言速度太快</p>");
}

TEST_F(SimServerTest, PageOverrideAndRenamedPages) {
    SimClient c(port());
    const std::string cookie = login(c, "hero01", "pass01");
    // Overrides ignore case and a leading slash. The second call spells the path differently, yet
    // it lifts this same override and the generated page returns.
    game().setPage("/Garden/hua.asp", "<p>别的页面</p>");
    EXPECT_EQ(c.get("/garden/hua.asp", cookie).text(), "<p>别的页面</p>");
    game().setPage("garden/hua.asp", "");
    EXPECT_NE(c.get("/garden/hua.asp", cookie).text().find("var chua"), std::string::npos);
}

// Renames the mine's two pages and the garden's action and buy pages in the world itself, so that
// links and served paths have to change together.
class RenamedPagesTest : public SimulatorTest {
protected:
    World makeWorld() override {
        World w = defaultWorld();
        w.work[1].recordPage = "rec.asp";
        w.work[1].postPage = "dig.asp";
        w.farms[0].actionPage = "act.asp";
        w.farms[0].buyPage = "buy.asp";
        return w;
    }
};

TEST_F(RenamedPagesTest, PagesLinkAndServeTheirNewNames) {
    SimClient c(port());
    const std::string cookie = login(c, "hero01", "pass01");
    const std::string show = c.get("/work/mine/show.asp", cookie).text();
    EXPECT_NE(show.find("action=\"dig.asp\""), std::string::npos);
    EXPECT_NE(show.find("href='rec.asp'"), std::string::npos);
    // Finding the new name in a link is not enough; the post shows that the page is really served
    // there.
    EXPECT_NE(c.post("/work/mine/dig.asp", "fmsl=0", cookie).text().find("总数"), std::string::npos);
    EXPECT_EQ(game().workPostPath(1), "work/mine/dig.asp");
    // Only the mine was renamed, so index 0, ice, keeps its default record page.
    EXPECT_EQ(game().workRecordPath(0), "work/ice/jl.asp");
    const std::string farm = c.get("/garden/hua.asp", cookie).text();
    EXPECT_NE(farm.find("action=act.asp?username="), std::string::npos);
    EXPECT_NE(farm.find("buyzz('buy.asp')"), std::string::npos);
}

TEST_F(SimServerTest, StopEndsDelayedAnswersAndOpenConnections) {
    // The 60-second delay outlasts the client's 30-second limit, and both exceed the 10-second
    // bound below. Only stop() can therefore end the request in time.
    sim().setFault("*", {FaultKind::None, 60s, 0, -1});
    std::thread waiting([&] {
        SimClient c(port(), 30s);
        EXPECT_FALSE(c.get("/").ok);
    });
    // The request is journalled before its delay runs out. Waiting for the entry makes sure stop()
    // meets a held answer and not a client that has yet to connect.
    ASSERT_TRUE(journal().waitForCount(1, 5s));
    auto begin = std::chrono::steady_clock::now();
    sim().stop();
    // Joining before the clock is read includes the time until the client sees its connection end,
    // not just the return of stop().
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(sim().openConnections(), 0);
}

}  // namespace
}  // namespace tavrel::sim
