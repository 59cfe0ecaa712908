#pragma once
// The simulated game: accounts, sessions, rooms, farms, shops, chat; and its pages. All state sits
// behind one lock, so pages and the scripting API may be used from any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "http_server.h"
#include "sim_clock.h"
#include "wire.h"
#include "world.h"

namespace tavrel::sim {

struct PlotView {
    int ripeness = 0;  // 0 empty, 1-99 growing, 100 ripe
    int type = 0;
    int care = 0;  // 1-4: the care action the plot asks for
};

struct FarmView {
    int seeds = 0;
    std::vector<PlotView> plots;
    int refreshes = 0;  // seed refresh requests received
};

struct AccountView {
    bool exists = false;
    std::string name;
    bool loggedIn = false;
    int room = 0;
    int gold = 0;
    int goldCards = 0;
    std::map<std::string, int> items;
    std::map<std::string, int> cards;
    std::array<FarmView, kFarmCount> farms;
    std::array<int, kWorkCount> work{};  // produce totals: ice, mine, wood, iron
    bool locked = false;  // login refused until a self-rescue
    bool dead = false;  // login refused until a revive
    int logins = 0, failedLogins = 0, savePoints = 0, chatLines = 0, selfRescues = 0, revives = 0;
    int salaries = 0, coinClaims = 0, cardsUsed = 0, pawned = 0;
};

struct ChatLine {
    std::int64_t simTimeMs = 0;
    std::string account;  // account of the session that posted
    std::string sy, username, towho, addwordcolor, saycolor, addsays;
    bool bold = false;  // cutizi=1
    bool accepted = false;  // false: answered "发言速度太快"
    std::string reply;  // the answer's message
};

class Game {
public:
    explicit Game(World world);

    // One request (any thread). decodedPath receives the routing path, for the journal.
    HttpResponse handle(const HttpRequest& request);

    // --- Scripting and inspection (all thread-safe). Names are UTF-8. ---
    std::string cookieName() const;  // "ASPSESSIONID" + 8 capital letters
    std::vector<std::string> accountNames() const;
    AccountView account(const std::string& name) const;
    bool isLoggedIn(const std::string& name) const;
    // Ends every session of the account: its next save point finds it dropped.
    void dropSessions(const std::string& name);
    void dropAllSessions();
    bool setPlot(const std::string& name, Farm farm, int position, PlotView plot);
    bool setSeeds(const std::string& name, Farm farm, int seeds);
    // The types that the next plantings of the account's farm get, in order; random once used up.
    bool setPlantQueue(const std::string& name, Farm farm, std::vector<int> types);
    // While blocked, planting requests are answered without planting or taking a seed.
    bool setPlantingBlocked(const std::string& name, Farm farm, bool blocked);
    bool setGold(const std::string& name, int gold);
    bool setGoldCards(const std::string& name, int goldCards);
    bool setItem(const std::string& name, const std::string& item, int count);  // 0 removes
    bool setCard(const std::string& name, const std::string& card, int count);
    bool setLocked(const std::string& name, bool locked);
    bool setDead(const std::string& name, bool dead);
    void setTalkMinGap(std::chrono::milliseconds simulated);
    // Every chat line of every account is answered "发言速度太快" for this much simulated time
    // from now (0 ends such a window at once).
    void refuseTalkFor(std::chrono::milliseconds simulated);
    std::vector<ChatLine> chatLines() const;
    void clearChat();

    // Serves this HTML (UTF-8, sent in GBK) at the decoded path without leading slash, instead of
    // the game's page; an empty html removes the override.
    void setPage(const std::string& path, const std::string& utf8Html);
    // The account logged in on the request's session ("" when none); creates no session.
    std::string sessionAccount(const HttpRequest& request) const;
    // Answers the request with this HTML instead of the page (session cookie handled as usual).
    HttpResponse answerWith(const HttpRequest& request, const std::string& utf8Html);
    // Where the work kind's pages live (paths without leading slash).
    std::string workRecordPath(int kind) const;
    std::string workPostPath(int kind) const;

    // Simulated time: scale (simulated per real) and jumps forward.
    void setTimeScale(double scale);
    void advanceTime(std::chrono::milliseconds simulated);
    std::int64_t simNowMs() const;
    const World& world() const { return world_; }

private:
    struct Plot {
        bool planted = false;
        int type = 0;
        double base = 0;  // ripeness at `since`
        std::int64_t since = 0;
        int care = 0;
        std::int64_t nextCareAt = 0;
    };
    struct FarmState {
        int seeds = 0;
        std::vector<Plot> plots;
        int refreshes = 0;
        std::deque<int> plantQueue;  // scripted types of the next plantings
        bool plantingBlocked = false;
    };
    struct Account {
        std::string name, password;
        int gold = 0, goldCards = 0, room = 0;
        std::map<std::string, int> items, cards;
        std::array<FarmState, kFarmCount> farms;
        std::array<int, kWorkCount> work{};
        std::int64_t lastTalkAt = 0;
        bool talked = false;
        std::int64_t lastCoinClaimAt = 0;
        bool claimedCoins = false;
        std::int64_t lastSalaryDay = -1;
        bool locked = false, dead = false;
        int logins = 0, failedLogins = 0, savePoints = 0, chatLines = 0, selfRescues = 0, revives = 0;
        int salaries = 0, coinClaims = 0, cardsUsed = 0, pawned = 0;
    };
    struct Session {
        std::string account;  // empty: not logged in
        std::int64_t lastSeen = 0;
    };
    // What a page handler works with.
    struct Page {
        const HttpRequest& request;
        Target target;
        FormFields form;  // body fields, or the query's for a GET
        std::string sessionId;
        bool newSession = false;
        Account* account = nullptr;  // logged-in account of the session
        std::int64_t now = 0;
    };
    using Handler = HttpResponse (Game::*)(Page&);

    // game.cpp
    void buildRoutes();
    Account* find(const std::string& name);
    const Account* find(const std::string& name) const;
    std::string newSessionId();
    void eraseSessionsOf(const std::string& account, const std::string& except);
    void resolveSession(Page& page);
    int roomOr(int sn) const;
    const Room* roomBySn(int sn) const;
    int ripeness(const Plot& plot, std::int64_t now, Farm farm) const;
    void updateCare(Plot& plot, std::int64_t now, Farm farm);
    void plant(Plot& plot, Farm farm, int type, int ripeness, std::int64_t now);
    AccountView view(const Account& a) const;
    HttpResponse html(const Page& page, const std::string& utf8Html, int status = 200, const char* reason = "OK");
    HttpResponse notLoggedIn(const Page& page);
    HttpResponse notFound(const Page& page);

    // pages_account.cpp
    HttpResponse loginPage(Page& page);
    HttpResponse login(Page& page);
    HttpResponse exitGame(Page& page);
    HttpResponse chatRoom(Page& page);
    HttpResponse onlineList(Page& page);
    HttpResponse probe(Page& page);
    HttpResponse savePoint(Page& page);
    HttpResponse selectRoom(Page& page);
    HttpResponse changeRoom(Page& page);
    HttpResponse selfRescue(Page& page);
    HttpResponse revive(Page& page);
    HttpResponse salary(Page& page);
    HttpResponse status(Page& page);
    // pages_talk.cpp
    HttpResponse talk(Page& page);
    std::string useCard(Account& a, const std::string& card, std::int64_t now);
    std::string claimCoins(Account& a, std::int64_t now);
    // pages_work.cpp
    int workKind(const Page& page) const;
    HttpResponse workEntry(Page& page);
    HttpResponse workShow(Page& page);
    HttpResponse workRecord(Page& page);
    HttpResponse workPost(Page& page);
    // pages_farm.cpp
    int farmKind(const Page& page) const;
    HttpResponse farmEntry(Page& page);
    HttpResponse farmAction(Page& page);
    HttpResponse buySeeds(Page& page);
    std::string farmScript(Account& a, Farm farm, std::int64_t now);
    // pages_shop.cpp
    HttpResponse cardShop(Page& page);
    HttpResponse buyCard(Page& page);
    HttpResponse pawnshop(Page& page);
    HttpResponse pawn(Page& page);
    HttpResponse market(Page& page);
    HttpResponse marketPost(Page& page);
    HttpResponse entertainment(Page& page);
    HttpResponse entertainmentPost(Page& page);
    int pawnValue(const std::string& item) const;

    World world_;
    mutable std::mutex mutex_;
    SimClock clock_;
    std::mt19937 rng_;
    std::string cookieName_;
    std::vector<Account> accounts_;  // never resized after construction
    std::unordered_map<std::string, std::size_t> accountIndex_;  // name -> accounts_ index
    // Sessions by cookie value, and the logged-in ones by account too, so that a login, a
    // session check or an online list costs the same with a hundred thousand sessions as with
    // ten. Changed only through the three calls below.
    using Sessions = std::unordered_map<std::string, Session>;
    Sessions sessions_;
    std::unordered_map<std::string, std::vector<std::string>> sessionsOf_;  // account -> session ids
    std::size_t anonymousSessions_ = 0;  // sessions of nobody (not logged in)
    Sessions::iterator addSession(const std::string& id);
    Sessions::iterator eraseSession(Sessions::iterator it);
    void eraseSession(const std::string& id);
    void bindSession(Sessions::iterator it, const std::string& account);
    bool hasSession(const std::string& account) const;
    std::deque<ChatLine> chat_;  // the newest kChatCapacity lines
    std::int64_t talkRefusedUntil_ = 0;  // simulated ms
    std::map<std::string, Handler> routes_;
    std::map<std::string, std::string> pageOverrides_;
};

}  // namespace tavrel::sim
