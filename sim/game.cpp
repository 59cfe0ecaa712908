/*
 * Answers HTTP requests as a simulated game site and lets a test script read or change its state.
 * The constructor turns the world's setup into live accounts, then builds a table from path to
 * page handler. Each request goes through handle(), which fixes the time, finds or opens the
 * session, and tries page overrides before routes. Sessions live in sessions_, with sessionsOf_
 * and anonymousSessions_ kept in step by the add, bind and erase helpers. One mutex guards all
 * this: the entry points take it, and helpers without a lock expect the caller to hold it.
 */
#include "game.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace tavrel::sim {
namespace {

// Anonymous sessions (no login) are forgotten beyond this many, so a flood of cookieless
// requests cannot grow the table without bound.
constexpr std::size_t kMaxSessions = 50'000;

// Formats the current real time, not the simulated clock, as an HTTP date. The day and month names
// from strftime follow the process locale, so they are English as long as that stays the default
// "C".
std::string httpDate() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

}  // namespace

// clock_ and rng_ are initialised from world_, so world_ has to be declared ahead of both in the
// class. The cookie name takes the first eight draws from rng_, so the same seed gives the same
// name again with the same library.
Game::Game(World world) : world_(std::move(world)), clock_(world_.timeScale), rng_(world_.seed) {
    std::uniform_int_distribution<int> letter(0, 25);
    cookieName_ = "ASPSESSIONID";
    for (int i = 0; i < 8; ++i) cookieName_.push_back(static_cast<char>('A' + letter(rng_)));
    std::int64_t now = clock_.nowMs();
    for (const AccountSetup& s : world_.accounts) {
        Account a;
        a.name = s.name;
        a.password = s.password;
        a.gold = s.gold;
        a.goldCards = s.goldCards;
        // A room number the world does not have is replaced here, so later code starts from an
        // existing room, or 0 when the world has none.
        a.room = roomOr(s.room);
        a.items = s.items;
        a.cards = s.cards;
        for (int k = 0; k < kFarmCount; ++k) {
            const FarmRules& rules = world_.farms[k];
            FarmState& f = a.farms[k];
            // A negative count means "not given" and takes the farm's starting seeds; an explicit
            // 0 stays 0.
            f.seeds = s.seeds[k] >= 0 ? s.seeds[k] : rules.startSeeds;
            f.plots.resize(static_cast<std::size_t>(rules.plots));
            for (const PlotSetup& p : s.plots[k]) {
                // Setup entries outside the farm's plot range are skipped; plots without an entry
                // stay as resize() made them.
                if (p.position < 0 || p.position >= rules.plots) continue;
                Plot& plot = f.plots[static_cast<std::size_t>(p.position)];
                plant(plot, static_cast<Farm>(k), p.type, p.ripeness, now);
                // Has to follow plant(), which resets care to 0. A plot with ripeness 0 is empty
                // and so gets no care need.
                plot.care = p.ripeness > 0 ? p.care : 0;
            }
        }
        accounts_.push_back(std::move(a));
    }
    // Names are unique (the world file refuses duplicates); the first one wins otherwise.
    accountIndex_.reserve(accounts_.size());
    // The index stores positions in accounts_, so accounts must not be reordered or removed
    // without rebuilding it.
    for (std::size_t i = 0; i < accounts_.size(); ++i) accountIndex_.emplace(accounts_[i].name, i);
    buildRoutes();
}

// Keys are lower case without a leading slash, the form handle() looks up as routeKey. Assigning
// through [] means a later route with the same key replaces an earlier one, so configured
// directories can override the fixed pages above them.
void Game::buildRoutes() {
    routes_[""] = &Game::loginPage;
    routes_["index.asp"] = &Game::loginPage;
    routes_["default.asp"] = &Game::loginPage;
    routes_["login.asp"] = &Game::login;
    routes_["exit.asp"] = &Game::exitGame;
    routes_["chat/jhlt.asp"] = &Game::chatRoom;
    routes_["chat/online.asp"] = &Game::onlineList;
    routes_["chat/probe.asp"] = &Game::probe;
    routes_["chat/savevalue.asp"] = &Game::savePoint;
    routes_["chat/talk.asp"] = &Game::talk;
    routes_["chat/selectchatroom.asp"] = &Game::selectRoom;
    routes_["chat/changeroom.asp"] = &Game::changeRoom;
    routes_["chat/zhuangt.asp"] = &Game::status;
    routes_["yamen/closeok.asp"] = &Game::selfRescue;
    routes_["yamen/fuhuook.asp"] = &Game::revive;
    routes_["jhmp/moneyok.asp"] = &Game::salary;
    // For a directory "Ice" with no page names set, this yields work/ice/icemain.asp,
    // work/ice/show.asp, work/ice/jl.asp for the record and work/ice/icejl.asp for the post.
    for (const WorkRules& w : world_.work) {
        std::string dir = "work/" + asciiLower(w.directory) + "/";
        routes_[dir + asciiLower(w.directory) + "main.asp"] = &Game::workEntry;
        routes_[dir + "show.asp"] = &Game::workShow;
        routes_[dir + asciiLower(w.recordPage.empty() ? "jl.asp" : w.recordPage)] = &Game::workRecord;
        routes_[dir + asciiLower(w.postPage.empty() ? w.directory + "jl.asp" : w.postPage)] = &Game::workPost;
    }
    for (const FarmRules& f : world_.farms) {
        std::string dir = asciiLower(f.directory) + "/";
        routes_[dir + "hua.asp"] = &Game::farmEntry;
        routes_[dir + asciiLower(f.actionPage)] = &Game::farmAction;
        routes_[dir + asciiLower(f.buyPage)] = &Game::buySeeds;
    }
    routes_["hcjs/card/card.asp"] = &Game::cardShop;
    routes_["hcjs/card/buycard.asp"] = &Game::buyCard;
    routes_["hcjs/jhjs/dan.asp"] = &Game::pawnshop;
    routes_["hcjs/jhjs/dang.asp"] = &Game::pawn;
    routes_["jhsc/index.asp"] = &Game::market;
    routes_["jhsc/jhscok.asp"] = &Game::marketPost;
    routes_["taiqiu/yule.asp"] = &Game::entertainment;
    routes_["taiqiu/jinzrmb.asp"] = &Game::entertainmentPost;
}

HttpResponse Game::handle(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    Page page{request, parseTarget(request.target), {}, {}, false, nullptr, 0};
    page.now = clock_.nowMs();
    // Any method other than exactly "POST" takes its fields from the query string, so handlers can
    // read page.form either way.
    page.form = request.method == "POST" ? parseForm(request.body) : page.target.query;
    resolveSession(page);
    if (auto o = pageOverrides_.find(page.target.routeKey); o != pageOverrides_.end()) return html(page, o->second);
    auto it = routes_.find(page.target.routeKey);
    if (it == routes_.end()) return notFound(page);
    return (this->*(it->second))(page);
}

// Replaces the page at a path until it is set again; an empty text removes the override and lets
// the normal route answer. Since overrides are looked up first, this also works for a path with no
// route.
void Game::setPage(const std::string& path, const std::string& utf8Html) {
    // Brings the path to the form of the route keys: "/Chat/Talk.asp" becomes "chat/talk.asp".
    std::string key = asciiLower(path);
    while (!key.empty() && key.front() == '/') key.erase(0, 1);
    std::lock_guard lock(mutex_);
    if (utf8Html.empty())
        pageOverrides_.erase(key);
    else
        pageOverrides_[key] = utf8Html;
}

// Only looks: it opens no session, does not renew lastSeen and does not apply the timeout, so a
// session past its time still names its account until a request removes it. Without a known
// cookie, or for an anonymous session, the result is empty.
std::string Game::sessionAccount(const HttpRequest& request) const {
    std::lock_guard lock(mutex_);
    auto cookie = request.header("Cookie");
    const std::string id = cookie ? cookieValue(*cookie, cookieName_) : std::string{};
    const auto it = id.empty() ? sessions_.end() : sessions_.find(id);
    return it == sessions_.end() ? std::string{} : it->second.account;
}

// Sends the given text whatever the path, bypassing overrides and routes, yet treats the session
// as handle() does, so expiry, renewal and a new cookie still happen.
HttpResponse Game::answerWith(const HttpRequest& request, const std::string& utf8Html) {
    std::lock_guard lock(mutex_);
    Page page{request, parseTarget(request.target), {}, {}, false, nullptr, 0};
    page.now = clock_.nowMs();
    resolveSession(page);
    return html(page, utf8Html);
}

// Null for an unknown name. The pointer leads into accounts_, so it is good only while that vector
// does not grow.
Game::Account* Game::find(const std::string& name) {
    const auto it = accountIndex_.find(name);
    return it == accountIndex_.end() ? nullptr : &accounts_[it->second];
}

const Game::Account* Game::find(const std::string& name) const {
    const auto it = accountIndex_.find(name);
    return it == accountIndex_.end() ? nullptr : &accounts_[it->second];
}

// Draws 24 letters and tries again if the id is taken. It uses the same rng_ as the care needs, so
// each new session shifts the random values that follow.
std::string Game::newSessionId() {
    std::uniform_int_distribution<int> letter(0, 25);
    for (;;) {
        std::string id;
        for (int i = 0; i < 24; ++i) id.push_back(static_cast<char>('A' + letter(rng_)));
        if (!sessions_.count(id)) return id;
    }
}

// Leaves the page with a live session id, and with an account only if that session is logged in;
// otherwise page.account stays null.
void Game::resolveSession(Page& page) {
    auto cookie = page.request.header("Cookie");
    std::string id = cookie ? cookieValue(*cookie, cookieName_) : std::string{};
    auto it = id.empty() ? sessions_.end() : sessions_.find(id);
    // A timeout of 0 or less turns expiry off. With 20 minutes the limit is 1,200,000 ms, and a
    // session idle for exactly that long is still kept.
    if (it != sessions_.end() && world_.sessionTimeoutMinutes > 0 &&
        page.now - it->second.lastSeen > std::int64_t{world_.sessionTimeoutMinutes} * 60'000) {
        eraseSession(it);
        it = sessions_.end();
    }
    if (it == sessions_.end()) {
        // Sessions nobody logged into pile up from clients that never send their cookie back.
        if (anonymousSessions_ >= kMaxSessions)
            for (auto s = sessions_.begin(); s != sessions_.end();)
                s = s->second.account.empty() ? eraseSession(s) : std::next(s);
        // An unknown or expired id sent by the client is not taken over; it gets a fresh one, and
        // newSession makes html() send it back.
        id = newSessionId();
        it = addSession(id);
        page.newSession = true;
    }
    // Set for new sessions too, since the timeout is measured from here.
    it->second.lastSeen = page.now;
    page.sessionId = id;
    if (!it->second.account.empty()) page.account = find(it->second.account);
}

// Keeps a room number that exists, otherwise falls back to the first room, or 0 in a world without
// rooms.
int Game::roomOr(int sn) const {
    if (roomBySn(sn)) return sn;
    return world_.rooms.empty() ? 0 : world_.rooms.front().sn;
}

const Room* Game::roomBySn(int sn) const {
    for (const Room& r : world_.rooms)
        if (r.sn == sn) return &r;
    return nullptr;
}

// Growth is computed on demand from the base value and the time since planting, so no timer is
// needed. With base 40 and a rate of 2 a minute, 90 seconds give 40 + 2 * 1.5 = 43. A planted plot
// reports at least 1, because 0 means empty.
int Game::ripeness(const Plot& plot, std::int64_t now, Farm farm) const {
    if (!plot.planted) return 0;
    double rate = world_.farms[static_cast<int>(farm)].growthPerMinute;
    double v = plot.base + rate * static_cast<double>(now - plot.since) / 60'000.0;
    return std::clamp(static_cast<int>(std::floor(v)), 1, 100);
}

// Gives a growing plot at most one care need at a time, of a random kind from 1 to 4. Nothing
// happens while a need is open, before nextCareAt, once the plot is ripe, or when the farm's
// interval is 0 or less.
void Game::updateCare(Plot& plot, std::int64_t now, Farm farm) {
    int every = world_.farms[static_cast<int>(farm)].careEveryMinutes;
    if (!plot.planted || plot.care != 0 || every <= 0 || now < plot.nextCareAt) return;
    if (ripeness(plot, now, farm) >= 100) return;
    plot.care = std::uniform_int_distribution<int>(1, 4)(rng_);
    // Counted from now rather than from the missed due time, so a long gap brings one need and not
    // a backlog.
    plot.nextCareAt = now + std::int64_t{every} * 60'000;
}

// Restarts a plot at the given ripeness; 0 or less empties it and clears its type. Care is always
// reset, so a caller that wants a care need must set it afterwards.
void Game::plant(Plot& plot, Farm farm, int type, int ripenessValue, std::int64_t now) {
    plot.planted = ripenessValue > 0;
    plot.type = plot.planted ? type : 0;
    plot.base = std::clamp(ripenessValue, 0, 100);
    plot.since = now;
    plot.care = 0;
    plot.nextCareAt = now + std::int64_t{world_.farms[static_cast<int>(farm)].careEveryMinutes} * 60'000;
}

// Page texts are kept in UTF-8 and become GBK only here, so handlers should pass UTF-8. The cookie
// goes out only with the response that opened the session.
HttpResponse Game::html(const Page& page, const std::string& utf8Html, int statusCode, const char* reason) {
    HttpResponse r;
    r.status = statusCode;
    r.reason = reason;
    r.headers = {{"Server", "Microsoft-IIS/6.0"},
                 {"Date", httpDate()},
                 {"X-Powered-By", "ASP.NET"},
                 {"Content-Type", "text/html"}};
    if (page.newSession) r.headers.emplace_back("Set-Cookie", cookieName_ + "=" + page.sessionId + "; path=/");
    r.headers.emplace_back("Cache-control", "private");
    r.body = utf8ToGbk(utf8Html);
    return r;
}

HttpResponse Game::notLoggedIn(const Page& page) {
    return html(
        page,
        "<html><head><title>江湖</title></head><body>\r\n"
        "<p>你还没有登陆或者已经掉线，请重新登陆。</p>\r\n"
        "<form name=\"form1\" method=\"post\" action=\"/login.asp\">\r\n"
        "用户名：<input name=\"name\" size=\"12\"> 密码：<input type=\"password\" name=\"pass\" size=\"12\">\r\n"
        "<input type=\"submit\" value=\"登陆\"></form>\r\n</body></html>\r\n");
}

// Goes through html() like any page, so even a 404 delivers the cookie of a new session.
HttpResponse Game::notFound(const Page& page) {
    return html(page,
                "<html><head><title>无法找到网页</title></head><body><h2>HTTP 404 - 无法找到文件</h2>"
                "<p>您正在搜索的网页可能已经删除、更名或暂时不可用。</p></body></html>\r\n",
                404, "Not Found");
}

// --- Scripting API ---

std::string Game::cookieName() const {
    std::lock_guard lock(mutex_);
    return cookieName_;
}

std::vector<std::string> Game::accountNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const Account& a : accounts_) names.push_back(a.name);
    return names;
}

// Copies the account's state, so the result stays valid after the lock is released. One clock
// reading serves all plots. Care is shown as stored: looking at an account does not call
// updateCare() and so draws no new need.
AccountView Game::view(const Account& a) const {
    AccountView v;
    v.exists = true;
    v.name = a.name;
    v.loggedIn = hasSession(a.name);
    v.room = a.room;
    v.gold = a.gold;
    v.goldCards = a.goldCards;
    v.items = a.items;
    v.cards = a.cards;
    std::int64_t now = clock_.nowMs();
    for (int k = 0; k < kFarmCount; ++k) {
        const FarmState& f = a.farms[k];
        v.farms[k].seeds = f.seeds;
        v.farms[k].refreshes = f.refreshes;
        for (const Plot& p : f.plots)
            v.farms[k].plots.push_back({ripeness(p, now, static_cast<Farm>(k)), p.type, p.care});
    }
    v.work = a.work;
    v.locked = a.locked;
    v.dead = a.dead;
    v.logins = a.logins;
    v.failedLogins = a.failedLogins;
    v.savePoints = a.savePoints;
    v.chatLines = a.chatLines;
    v.selfRescues = a.selfRescues;
    v.revives = a.revives;
    v.salaries = a.salaries;
    v.coinClaims = a.coinClaims;
    v.cardsUsed = a.cardsUsed;
    v.pawned = a.pawned;
    return v;
}

AccountView Game::account(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const Account* a = find(name);
    return a ? view(*a) : AccountView{};
}

// Goes by the session list alone: an idle session past its timeout counts as logged in until a
// request removes it.
bool Game::isLoggedIn(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return hasSession(name);
}

void Game::dropSessions(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Session ids are never empty, so the empty exception spares none of them.
    eraseSessionsOf(name, {});
}

// The three must be reset together, or the counter and the account lists would describe sessions
// that are gone.
void Game::dropAllSessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
    sessionsOf_.clear();
    anonymousSessions_ = 0;
}

// A new session has no account, so it counts as anonymous until bindSession() gives it one.
Game::Sessions::iterator Game::addSession(const std::string& id) {
    const auto [it, added] = sessions_.try_emplace(id);
    if (added) ++anonymousSessions_;
    return it;
}

// Undoes the bookkeeping before removing the session, and returns the next iterator so that a loop
// can go on erasing.
Game::Sessions::iterator Game::eraseSession(Sessions::iterator it) {
    const std::string& account = it->second.account;
    if (account.empty()) {
        --anonymousSessions_;
    } else if (const auto of = sessionsOf_.find(account); of != sessionsOf_.end()) {
        std::erase(of->second, it->first);
        // An empty list must not stay behind, because hasSession() only checks whether the key
        // exists.
        if (of->second.empty()) sessionsOf_.erase(of);
    }
    // Comes last: account and it->first refer into the entry that this destroys.
    return sessions_.erase(it);
}

void Game::eraseSession(const std::string& id) {
    if (const auto it = sessions_.find(id); it != sessions_.end()) eraseSession(it);
}

// Moves a session from the anonymous count, or from its former account's list, to the given
// account. The early return keeps an id from being listed twice. The account name must not be
// empty, since empty marks an anonymous session.
void Game::bindSession(Sessions::iterator it, const std::string& account) {
    if (it->second.account == account) return;
    if (it->second.account.empty()) {
        --anonymousSessions_;
    } else if (const auto of = sessionsOf_.find(it->second.account); of != sessionsOf_.end()) {
        std::erase(of->second, it->first);
        if (of->second.empty()) sessionsOf_.erase(of);
    }
    it->second.account = account;
    sessionsOf_[account].push_back(it->first);
}

bool Game::hasSession(const std::string& account) const { return sessionsOf_.count(account) != 0; }

void Game::eraseSessionsOf(const std::string& account, const std::string& except) {
    const auto of = sessionsOf_.find(account);
    if (of == sessionsOf_.end()) return;
    // A copy, because eraseSession() removes ids from this very list and drops it with the last
    // one.
    const std::vector<std::string> ids = of->second;
    for (const std::string& id : ids)
        if (id != except) eraseSession(id);
}

// False for an unknown account or a position outside the farm, with nothing changed. Ripeness 0
// empties the plot, and growth goes on from the given value at the present simulated time.
bool Game::setPlot(const std::string& name, Farm farm, int position, PlotView plot) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (!a) return false;
    auto& plots = a->farms[static_cast<int>(farm)].plots;
    if (position < 0 || position >= static_cast<int>(plots.size())) return false;
    Plot& p = plots[static_cast<std::size_t>(position)];
    plant(p, farm, plot.type, plot.ripeness, clock_.nowMs());
    p.care = p.planted ? plot.care : 0;
    return true;
}

// Replaces the whole queue, so an empty list clears it. Like the setters below, it returns false
// only when the account is unknown.
bool Game::setPlantQueue(const std::string& name, Farm farm, std::vector<int> types) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (a) a->farms[static_cast<int>(farm)].plantQueue.assign(types.begin(), types.end());
    return a != nullptr;
}

bool Game::setPlantingBlocked(const std::string& name, Farm farm, bool blocked) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (a) a->farms[static_cast<int>(farm)].plantingBlocked = blocked;
    return a != nullptr;
}

bool Game::setSeeds(const std::string& name, Farm farm, int seeds) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (a) a->farms[static_cast<int>(farm)].seeds = seeds;
    return a != nullptr;
}

bool Game::setGold(const std::string& name, int gold) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (a) a->gold = gold;
    return a != nullptr;
}

bool Game::setGoldCards(const std::string& name, int goldCards) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (a) a->goldCards = goldCards;
    return a != nullptr;
}

// Sets the count rather than adding to it; 0 or less removes the entry, so the map holds no item
// with an empty stock through this call.
bool Game::setItem(const std::string& name, const std::string& item, int count) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (!a) return false;
    if (count > 0)
        a->items[item] = count;
    else
        a->items.erase(item);
    return true;
}

bool Game::setCard(const std::string& name, const std::string& card, int count) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (!a) return false;
    if (count > 0)
        a->cards[card] = count;
    else
        a->cards.erase(card);
    return true;
}

bool Game::setLocked(const std::string& name, bool locked) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (a) a->locked = locked;
    return a != nullptr;
}

bool Game::setDead(const std::string& name, bool dead) {
    std::lock_guard lock(mutex_);
    Account* a = find(name);
    if (a) a->dead = dead;
    return a != nullptr;
}

// Changes the game's own copy of the world rules, for all accounts, until it is set again.
void Game::setTalkMinGap(std::chrono::milliseconds simulated) {
    std::lock_guard lock(mutex_);
    world_.talkMinGapMs = static_cast<int>(simulated.count());
}

// The end is fixed in simulated time, so advancing the clock shortens the real wait. A later call
// replaces the end, even with an earlier one.
void Game::refuseTalkFor(std::chrono::milliseconds simulated) {
    std::lock_guard lock(mutex_);
    talkRefusedUntil_ = clock_.nowMs() + simulated.count();
}

std::vector<ChatLine> Game::chatLines() const {
    std::lock_guard lock(mutex_);
    return {chat_.begin(), chat_.end()};
}

void Game::clearChat() {
    std::lock_guard lock(mutex_);
    chat_.clear();
}

void Game::setTimeScale(double scale) {
    std::lock_guard lock(mutex_);
    clock_.setScale(scale);
}

// Moves everything that reads the simulated clock at once: plots ripen, care falls due, sessions
// age. Nothing is processed here; an overdue session, for example, goes only when its cookie next
// arrives.
void Game::advanceTime(std::chrono::milliseconds simulated) {
    std::lock_guard lock(mutex_);
    clock_.advance(simulated);
}

std::int64_t Game::simNowMs() const {
    std::lock_guard lock(mutex_);
    return clock_.nowMs();
}

}  // namespace tavrel::sim
