// The status endpoint's dashboard in a real headless Chromium (skipped without one), driven over
// the DevTools pipe, against a runner on the game simulator: the rows, colours and totals match
// the runner's own output lines; hostile texts stay text; filter, sort, row detail, the token
// prompt, changes pushed over the live view's WebSocket without polling, and the notice when the
// runner stops answering.
//
// With TAVREL_DASHBOARD_SCREENSHOT=FILE.png set, the page is also written to that file
// (scripts/screenshot-dashboard).
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "browser/browser_process.h"
#include "browser/command_line.h"
#include "browser/devtools_pipe.h"
#include "browser_test_support.h"
#include "headless/status_report.h"
#include "headless/status_server.h"
#include "runner_process.h"
#include "settings/records.h"
#include "sim/sim_fixture.h"
#include "support/utf.h"

namespace tavrel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kToken[] = "dashboard-token-0123456789";
// A name a user might paste into the settings, and a failure page that would run script if it
// were taken as markup. Either sets window.__tavrelMarker.
constexpr char kHostileName[] =
    "<img src=x onerror=\"window.__tavrelMarker=1\"><script>window.__tavrelMarker=2</script>";
constexpr char kHostilePage[] =
    "<html><body>维护中 &lt;script&gt;window.__tavrelMarker=3&lt;/script&gt; a<b & \"q\" "
    "<script>window.__tavrelMarker=4</script><img src=x onerror=window.__tavrelMarker=5></body></html>";

std::string base64Decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int value = 0, bits = -8;
    for (const char c : in) {
        const auto at = chars.find(c);
        if (at == std::string::npos) break;
        value = (value << 6) + static_cast<int>(at);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((value >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// One page of a headless Chromium, evaluated over the pipe.
class Page {
public:
    bool open(const std::string& program) {
        std::vector<std::string> words{program,
                                       "--headless",
                                       "--disable-gpu",
                                       "--disable-background-networking",
                                       "--disable-component-update",
                                       "--disable-sync",
                                       "--window-size=1280,640",
                                       "--lang=zh-CN"};
        // Root needs the sandbox off; the test shows no window.
        if (::geteuid() == 0) words.insert(words.begin() + 1, "--no-sandbox");
        browser_ = BrowserProcess::start(words);
        if (!browser_) return false;
        pipe_ = std::make_unique<DevToolsPipe>(browser_->toBrowser(), browser_->fromBrowser(), -1);
        const auto deadline = Clock::now() + 60s;
        std::string target;
        while (target.empty() && Clock::now() < deadline) {
            json targets;
            if (pipe_->call("Target.getTargets", json::object(), {}, deadline, &targets) == PipeResult::Done)
                for (const json& info : targets.value("targetInfos", json::array()))
                    if (info.value("type", "") == "page") target = info.value("targetId", "");
            if (target.empty()) pipe_->pause(Clock::now() + 100ms);
        }
        json attached;
        if (target.empty() || pipe_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
                                          deadline, &attached) != PipeResult::Done)
            return false;
        session_ = attached.value("sessionId", "");
        return !session_.empty() && command("Page.enable") && command("Runtime.enable");
    }

    bool command(const std::string& method, const json& params = json::object(), json* result = nullptr) {
        return pipe_->call(method, params, session_, Clock::now() + 30s, result) == PipeResult::Done;
    }

    bool navigate(const std::string& url) {
        pipe_->forgetEvents();
        if (!command("Page.navigate", {{"url", url}})) return false;
        return pipe_->awaitEvent("Page.loadEventFired", session_, Clock::now() + 30s) == PipeResult::Done;
    }

    // The value of a script expression (JSON-able); null when it threw.
    json eval(const std::string& expression) {
        json result;
        if (!command("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
                     &result))
            return {};
        if (result.contains("exceptionDetails")) {
            ADD_FAILURE() << expression << "\n" << result["exceptionDetails"].dump();
            return {};
        }
        return result["result"].value("value", json());
    }

    // Waits (bounded, real time) until the expression is true.
    bool waitFor(const std::string& expression, std::chrono::milliseconds timeout = 30s) {
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            if (eval(expression) == true) return true;
            pipe_->pause(Clock::now() + 100ms);
        }
        return false;
    }

    void pause(std::chrono::milliseconds time) { pipe_->pause(Clock::now() + time); }

    bool screenshot(const fs::path& file) {
        json shot;
        if (!command("Page.captureScreenshot", {{"format", "png"}}, &shot)) return false;
        std::ofstream(file, std::ios::binary) << base64Decode(shot.value("data", ""));
        return true;
    }

    ~Page() {
        if (browser_) browser_->end(5s);
    }

private:
    std::unique_ptr<BrowserProcess> browser_;
    std::unique_ptr<DevToolsPipe> pipe_;
    std::string session_;
};

// The page's reads of /accounts.json so far (the browser's own record of its requests).
constexpr char kListReads[] =
    "performance.getEntriesByType('resource').filter((e) => new URL(e.name).pathname === '/accounts.json').length";

// What the page shows: every rendered row, the totals and the notice.
constexpr char kPageState[] = R"JS((() => ({
  rows: [...document.querySelectorAll('#rows .row')].map((r) => ({
    index: Number(r.dataset.index),
    colour: getComputedStyle(r).backgroundColor,
    cells: [...r.children].map((c) => c.textContent),
  })),
  totals: Object.fromEntries([...document.querySelectorAll('#totals dd')].map((d) => [d.dataset.total, d.textContent])),
  bars: [...document.querySelectorAll('#bars .bar')].map((b) => Number(b.dataset.count)),
  shown: document.getElementById('shown').textContent,
}))())JS";

std::string rgb(const std::string& hex) {
    const auto v = std::stoul(hex.substr(1), nullptr, 16);
    return "rgb(" + std::to_string((v >> 16) & 255) + ", " + std::to_string((v >> 8) & 255) + ", " +
           std::to_string(v & 255) + ")";
}

// The list as the runner's output lines left it: per row its cells and colour.
struct RunnerRow {
    std::map<int, std::string> cells;
    std::string colour = "rgb(255, 255, 255)";
};

std::map<int, RunnerRow> runnerRows(const std::vector<std::string>& lines, int* logins) {
    std::map<int, RunnerRow> rows;
    *logins = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> f;
        for (std::size_t start = 0;;) {
            const std::size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f[0] == "cell" && f.size() == 4) {
            rows[std::stoi(f[1])].cells[std::stoi(f[2])] = f[3];
            if (f[2] == "4" && f[3] == "登陆:成功") ++*logins;
        } else if (f[0] == "color" && f.size() == 3) {
            rows[std::stoi(f[1])].colour = rgb(f[2]);
        }
    }
    return rows;
}

class Dashboard : public sim::SimulatorTest {
protected:
    void SetUp() override {
        program_ = findProgram("chromium");
        if (!program_) GTEST_SKIP() << "no chromium on PATH";
        sim::SimulatorTest::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("TAVREL_CONNECT_TO", ("127.0.0.1:" + std::to_string(port())).c_str(), 1);
        ::unsetenv("TAVREL_TIME_SCALE");
        dir_ = temp_.path() / "settings";
        fs::create_directories(dir_);
    }

    // hero01-hero06 as the simulator knows them, hero07 whose chat room answers a hostile page,
    // and an account with a hostile name the game does not know.
    void writeSettings() {
        CTavrelData root;
        root.settingsFolder = dir_;
        root.parameter.loginPage = u"http://game.example.com/";
        root.parameter.chatRoomPage = u"http://game.example.com/chat/jhlt.asp";
        root.flowerPig.pigFarmPage = u"http://game.example.com/pig/hua.asp";
        for (int i = 1; i <= 7; ++i) {
            const std::u16string n = u"0" + std::u16string(1, char16_t(u'0' + i));
            root.accounts.push_back(CAcc{.name = u"hero" + n, .password = u"pass" + n, .room = u"江湖客栈"});
        }
        root.accounts.push_back(CAcc{.name = fromUtf8(kHostileName), .password = u"x", .room = u"江湖客栈"});
        root.saveSettings();
        sim().setFault("chat/jhlt.asp", {.kind = sim::FaultKind::Canned, .body = kHostilePage, .account = "hero07"});
    }

    std::optional<std::string> program_;
    test::TempFolder temp_;
    fs::path dir_;
};

TEST_F(Dashboard, ShowsTheRunnersListAsTextAndFollowsIt) {
    writeSettings();
    const fs::path tokenFile = temp_.path() / "token";
    std::ofstream(tokenFile) << kToken << "\n";
    fs::permissions(tokenFile, fs::perms::owner_read | fs::perms::owner_write);
    // A pass every 15 s of real time: the list stands still between passes.
    test::RunnerProcess runner({"--dir", dir_.string(), "--time-scale", "0.05", "--status", "127.0.0.1:0",
                                "--status-token-file", tokenFile.string()});
    std::string found;
    ASSERT_TRUE(runner.waitForLine(
        [&](const std::string& l) {
            if (!l.starts_with("status\t127.0.0.1:")) return false;
            found = l.substr(l.rfind(':') + 1);
            return true;
        },
        30s))
        << runner.errorText();
    const std::string origin = "http://127.0.0.1:" + found;
    ASSERT_TRUE(runner.waitForLine("cell\t0\t1\t在线", 60s))
        << runner.errorText() << ::testing::PrintToString(runner.lines());
    ASSERT_TRUE(runner.waitForLine("cell\t6\t4\t登陆:失败，请检查账号信息", 60s)) << runner.errorText();

    Page page;
    ASSERT_TRUE(page.open(*program_));
    ASSERT_TRUE(page.navigate(origin + "/"));
    // The token is asked for once, kept for the tab, and never put in the address.
    ASSERT_TRUE(page.waitFor("!document.getElementById('token-form').hidden"));
    ASSERT_TRUE(page.eval(std::string("document.getElementById('token').value = '") + kToken +
                          "'; document.getElementById('token-form').requestSubmit(); true") == true);
    ASSERT_TRUE(page.waitFor("document.querySelectorAll('#rows .row').length === 8"));
    EXPECT_EQ(page.eval("sessionStorage.getItem('tavrel-status-token')"), kToken);
    EXPECT_EQ(page.eval("location.href"), origin + "/");
    EXPECT_EQ(page.eval("getComputedStyle(document.getElementById('token-form')).display"), "none");

    // Rows, colours and totals as the runner's lines say, once the page and the runner agree
    // (a pass may fall between the two readings; the next refresh shows it).
    std::string mismatch = "never compared";
    for (int attempt = 0; attempt < 20 && !mismatch.empty(); ++attempt) {
        if (attempt > 0) page.pause(1500ms);
        const json state = page.eval(kPageState);
        int logins = 0;
        const auto rows = runnerRows(runner.lines(), &logins);
        mismatch.clear();
        if (!state.is_object() || state["rows"].size() != rows.size()) {
            mismatch = "row count";
            continue;
        }
        int online = 0;
        for (const json& row : state["rows"]) {
            const int index = row["index"];
            const RunnerRow& want = rows.at(index);
            const auto cell = [&](int column) { return want.cells.contains(column) ? want.cells.at(column) : ""; };
            online += cell(1) == "在线" ? 1 : 0;
            const std::vector<std::string> shown = row["cells"];
            if (shown[0] != cell(1) || shown[1] != cell(2) || shown[2] != cell(3) || shown[3] != cell(4) ||
                row["colour"] != want.colour)
                mismatch = "row " + std::to_string(index) + ": " + row.dump() + " vs " + cell(1) + "|" + cell(2) + "|" +
                           cell(3) + "|" + cell(4) + " " + want.colour;
        }
        const json& totals = state["totals"];
        if (totals["accounts"] != "8" || totals["online"] != std::to_string(online) ||
            totals["logins"] != std::to_string(logins))
            mismatch =
                "totals " + totals.dump() + " online " + std::to_string(online) + " logins " + std::to_string(logins);
    }
    EXPECT_EQ(mismatch, "");
    // The list came over the WebSocket: the one read of /accounts.json was the one refused for
    // want of the token, and the page has not polled since.
    EXPECT_LE(page.eval(kListReads).get<int>(), 1);
    const json state = page.eval(kPageState);
    // The expected colours are there at all: green online rows, a pink failed one.
    EXPECT_EQ(state["rows"][0]["colour"], "rgb(180, 238, 180)");
    EXPECT_EQ(state["rows"][6]["colour"], "rgb(255, 225, 255)");
    // The chart shows the passes the runner timed.
    std::uint64_t bars = 0;
    for (const json& b : state["bars"]) bars += b.get<std::uint64_t>();
    EXPECT_GT(bars, 0u);

    // The hostile name is shown as the characters it is, and nothing of it ran.
    EXPECT_EQ(state["rows"][7]["cells"][1], kHostileName);
    EXPECT_EQ(page.eval("typeof window.__tavrelMarker"), "undefined");
    EXPECT_EQ(page.eval("document.querySelectorAll('img').length"), 0);
    EXPECT_EQ(page.eval("document.scripts.length"), 1);
    // Names and the log text are isolated: a bidi override in one cannot reorder its neighbours.
    for (const int column : {1, 3})
        EXPECT_EQ(page.eval("getComputedStyle(document.querySelector('#rows .row').children[" + std::to_string(column) +
                            "]).unicodeBidi"),
                  "isolate")
            << column;

    // Row detail: the last failure of hero07, its answer as the endpoint gave it, as text.
    httplib::Client client("127.0.0.1", std::stoi(found));
    const auto reply = client.Get("/accounts.json", {{"Authorization", std::string("Bearer ") + kToken}});
    ASSERT_TRUE(reply);
    const json failure = json::parse(reply->body)["accounts"][6]["last_failure"];
    ASSERT_TRUE(failure.is_object());
    ASSERT_TRUE(page.eval("document.querySelector('#rows .row[data-index=\"6\"]').click(); true") == true);
    ASSERT_TRUE(page.waitFor("getComputedStyle(document.getElementById('detail')).display !== 'none'"));
    EXPECT_EQ(page.eval("document.getElementById('detail-name').textContent"), "hero07");
    EXPECT_EQ(page.eval("getComputedStyle(document.getElementById('detail-name')).unicodeBidi"), "isolate");
    EXPECT_EQ(page.eval("document.querySelector('#detail-fields [data-field=kind]').textContent"), "登陆");
    EXPECT_EQ(page.eval("document.querySelector('#detail-fields [data-field=page]').textContent"), failure["page"]);
    EXPECT_EQ(page.eval("document.querySelector('#detail-fields [data-field=text]').textContent"),
              "登陆:失败，请检查账号信息");
    EXPECT_EQ(page.eval("document.getElementById('detail-answer').textContent"), failure["answer"]);
    EXPECT_NE(failure["answer"].get<std::string>().find("&lt;script&gt;"), std::string::npos);
    ASSERT_TRUE(page.eval("document.querySelector('#rows .row[data-index=\"7\"]').click(); true") == true);
    ASSERT_TRUE(page.waitFor("document.getElementById('detail-name').textContent.startsWith('<img')"));
    EXPECT_EQ(page.eval("document.getElementById('detail-name').textContent"), kHostileName);
    EXPECT_EQ(page.eval("typeof window.__tavrelMarker"), "undefined");
    EXPECT_EQ(page.eval("document.querySelectorAll('img, iframe, object').length"), 0);

    if (const char* shot = std::getenv("TAVREL_DASHBOARD_SCREENSHOT"); shot && *shot) {
        ASSERT_TRUE(page.eval("document.querySelector('#rows .row[data-index=\"6\"]').click(); true") == true);
        page.pause(300ms);
        EXPECT_TRUE(page.screenshot(shot));
    }

    // Filter by name, then by state; sort by name, descending.
    ASSERT_TRUE(page.eval("(() => { const f = document.getElementById('filter-name'); f.value = 'HERO03';"
                          "f.dispatchEvent(new Event('input')); return true; })()") == true);
    EXPECT_EQ(page.eval("[...document.querySelectorAll('#rows .row')].map((r) => r.children[1].textContent)"),
              json::array({"hero03"}));
    EXPECT_EQ(page.eval("document.getElementById('shown').textContent"), "1 / 8");
    ASSERT_TRUE(page.eval("(() => { const f = document.getElementById('filter-name'); f.value = '';"
                          "f.dispatchEvent(new Event('input'));"
                          "const s = document.getElementById('filter-state'); s.value = 'failed';"
                          "s.dispatchEvent(new Event('change')); return true; })()") == true);
    // The pink rows: hero07, and the unknown hostile name if its login failed the same way.
    json pink = json::array();
    for (const json& row : state["rows"])
        if (row["colour"] == "rgb(255, 225, 255)") pink.push_back(row["index"]);
    EXPECT_EQ(pink.front(), 6);
    EXPECT_EQ(page.eval("[...document.querySelectorAll('#rows .row')].map((r) => Number(r.dataset.index))"), pink);
    ASSERT_TRUE(page.eval("(() => { const s = document.getElementById('filter-state'); s.value = '';"
                          "s.dispatchEvent(new Event('change'));"
                          "const h = document.querySelector('#list-head [data-key=name]'); h.click(); h.click();"
                          "return true; })()") == true);
    EXPECT_EQ(page.eval("[...document.querySelectorAll('#rows .row')].map((r) => Number(r.dataset.index))"),
              json::array({6, 5, 4, 3, 2, 1, 0, 7}));

    // The page acts with its token: hero02 paused from its detail, then let back in.
    ASSERT_TRUE(page.eval("document.querySelector('#rows .row[data-index=\"1\"]').click(); true") == true);
    ASSERT_TRUE(page.waitFor("document.getElementById('detail-name').textContent === 'hero02'"));
    ASSERT_TRUE(page.eval("document.getElementById('act-pause').click(); true") == true);
    EXPECT_TRUE(page.waitFor("document.getElementById('action-result').textContent === 'paused hero02'"));
    EXPECT_TRUE(runner.waitForLine("cell\t1\t4\t已暂停,恢复前不再登陆", 30s)) << runner.errorText();
    // The runner pushes the change to the page; still no poll.
    EXPECT_TRUE(
        page.waitFor("document.querySelector('#rows .row[data-index=\"1\"]').children[3].textContent === "
                     "'已暂停,恢复前不再登陆'"));
    EXPECT_LE(page.eval(kListReads).get<int>(), 1);
    ASSERT_TRUE(page.eval("document.getElementById('act-resume').click(); true") == true);
    EXPECT_TRUE(page.waitFor("document.getElementById('action-result').textContent === 'resumed hero02'"));
    // A page of another site cannot act through this browser: without the token its request is
    // refused, and with it the browser's own cross-origin check never lets the request out.
    ASSERT_TRUE(page.navigate("http://127.0.0.1:" + std::to_string(port()) + "/"));
    const std::string target = origin + "/actions/pause";
    EXPECT_EQ(page.eval("fetch('" + target +
                        "', {method: 'POST', mode: 'no-cors', body: 'hero03\\n'})"
                        ".then(() => 'sent', () => 'failed')"),
              "sent");
    EXPECT_EQ(page.eval("fetch('" + target + "', {method: 'POST', headers: {Authorization: 'Bearer " + kToken +
                        "'}, body: 'hero03\\n'}).then(() => 'sent', () => 'failed')"),
              "failed");
    int paused = 0;
    for (const std::string& line : runner.lines())
        paused += line.find("live change") != std::string::npos && line.find("hero03") != std::string::npos;
    EXPECT_EQ(paused, 0);
    ASSERT_TRUE(page.navigate(origin + "/"));
    ASSERT_TRUE(page.waitFor("document.querySelectorAll('#rows .row').length === 8"));

    // The runner goes: the page says so and keeps what it last saw.
    runner.signal(SIGINT);
    EXPECT_EQ(runner.waitExit(120s), 0) << runner.errorText();
    EXPECT_TRUE(page.waitFor("getComputedStyle(document.getElementById('notice')).display !== 'none'", 30s));
    EXPECT_NE(page.eval("document.getElementById('notice').textContent").get<std::string>().find("stopped answering"),
              std::string::npos);
    EXPECT_EQ(page.eval("document.querySelectorAll('#rows .row').length"), 8);
}

// 10,000 accounts: only the rows in view are in the document, scrolling and filtering reach every
// account. The times the page took are printed, not judged (figures belong in benchmarks).
TEST(DashboardRows, TenThousandAccountsKeepOnlyTheRowsInView) {
    const auto program = findProgram("chromium");
    if (!program) GTEST_SKIP() << "no chromium on PATH";
    test::TempFolder temp;
    StatusSnapshot snapshot;
    snapshot.running = snapshot.busy = true;
    for (std::size_t i = 0; i < 10000; ++i) {
        StatusSnapshot::Account a;
        a.index = i;
        a.name = "hero" + std::to_string(100000 + i).substr(1);
        a.online = i % 7 != 0;
        a.color = a.online ? 0xb4eeb4 : 0xffe1ff;
        a.operationTime = "12:00:00";
        a.operationLog = a.online ? "存点:完成" : "登陆:失败，请检查账号信息";
        snapshot.accounts.push_back(std::move(a));
    }
    StatusServer server([&] { return snapshot; });
    std::string error;
    ASSERT_TRUE(server.start("127.0.0.1", 0, "", error)) << error;
    Page page;
    ASSERT_TRUE(page.open(*program));
    const auto loadStart = Clock::now();
    ASSERT_TRUE(page.navigate("http://127.0.0.1:" + std::to_string(server.port()) + "/"));
    ASSERT_TRUE(page.waitFor("document.getElementById('shown').textContent === '10000 / 10000'", 60s));
    const auto loaded = Clock::now() - loadStart;
    const int rendered = page.eval("document.querySelectorAll('#rows .row').length").get<int>();
    EXPECT_GT(rendered, 10);
    EXPECT_LT(rendered, 120);

    ASSERT_TRUE(page.eval("(() => { const v = document.getElementById('viewport'); v.scrollTop = v.scrollHeight;"
                          "v.dispatchEvent(new Event('scroll')); return true; })()") == true);
    EXPECT_TRUE(page.waitFor("!!document.querySelector('#rows .row[data-index=\"9999\"]')"));
    const json filterTime = page.eval(
        "(() => { const t = performance.now(); const f = document.getElementById('filter-name');"
        "f.value = 'hero0999'; f.dispatchEvent(new Event('input')); return performance.now() - t; })()");
    EXPECT_EQ(page.eval("document.getElementById('shown').textContent"), "10 / 10000");
    const json sortTime = page.eval(
        "(() => { const f = document.getElementById('filter-name'); f.value = ''; f.dispatchEvent(new Event('input'));"
        "const t = performance.now(); document.querySelector('#list-head [data-key=log]').click();"
        "return performance.now() - t; })()");
    // 存点 sorts before 登陆: the first online account (0 is offline) leads. The list was scrolled
    // to its end above; back at the top, the first row drawn is the first of the order.
    ASSERT_TRUE(page.eval("(() => { const v = document.getElementById('viewport'); v.scrollTop = 0;"
                          "v.dispatchEvent(new Event('scroll')); return true; })()") == true);
    EXPECT_TRUE(page.waitFor("document.querySelector('#rows .row').dataset.index === '1'"));
    std::printf("10,000 accounts: first list shown after %lld ms; a name filter took %.1f ms, a sort %.1f ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(loaded).count()),
                filterTime.is_number() ? filterTime.get<double>() : -1.0,
                sortTime.is_number() ? sortTime.get<double>() : -1.0);
}

}  // namespace
}  // namespace tavrel
