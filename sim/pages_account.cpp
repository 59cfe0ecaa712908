// Login, presence and account pages: the login form and post, the chat room, save point, room
// list and switch, exit, self-rescue, revive, salary and the status page.
#include <algorithm>

#include "game.h"

namespace tavrel::sim {

// Answers the account side of the game: each handler takes a Page, reads or changes the account
// and session behind it, and returns HTML through html(). login is the step that ties a session to
// a user name. The chat room, online list, save, room, salary and status handlers need the
// resulting page.account and answer notLoggedIn without it. selfRescue and revive check name and
// password themselves, and clear the locked and dead flags that make login refuse. exitGame erases
// the session, which onlineList consults to tell who is present.
HttpResponse Game::loginPage(Page& page) {
    return html(page,
                "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n"
                "<title>江湖 - 登陆</title></head><body>\r\n<h2>欢迎来到江湖</h2>\r\n"
                "<form name=\"form1\" method=\"post\" action=\"login.asp\">\r\n"
                "用户名：<input name=\"name\" size=\"12\"><br>\r\n"
                "密　码：<input type=\"password\" name=\"pass\" size=\"12\"><br>\r\n"
                "<input type=\"submit\" value=\"登陆\"> <a href=\"reg.asp\">注册</a>\r\n"
                "</form>\r\n</body></html>\r\n");
}

// A request other than POST just gets the form. A post is checked in the order user, password,
// dead, locked, and only when all pass is the new session bound to the name. An account both dead
// and locked is told about death first and needs revive as well as selfRescue before it can log
// in.
HttpResponse Game::login(Page& page) {
    if (page.request.method != "POST") return loginPage(page);
    // Every login post starts a fresh session and sends its cookie, whatever the outcome.
    if (page.newSession) eraseSession(page.sessionId);
    // A session opened for this very request was dropped just above, because its id is replaced
    // here and no client would ever send it.
    page.sessionId = newSessionId();
    page.newSession = true;
    const auto session = addSession(page.sessionId);
    session->second.lastSeen = page.now;
    // The account that an older session brought along no longer counts, so a refused login is
    // answered as nobody's page.
    page.account = nullptr;

    std::string name = formValue(page.form, "name");
    std::string pass = formValue(page.form, "pass");
    Account* a = find(name);
    // Counts the failure only when the name exists. Dead and locked accounts are counted too, even
    // though their password was right.
    auto refuse = [&](const std::string& why) {
        if (a) ++a->failedLogins;
        return html(page, "<html><head><title>江湖</title></head><body>\r\n<p>" + why +
                              "</p>\r\n<a href=\"/\">返回</a>\r\n</body></html>\r\n");
    };
    if (!a) return refuse("没有这个用户，请先注册。");
    if (a->password != pass) return refuse("密码错误，请重新登陆。");
    if (a->dead) return refuse("你已经死了，请先复活。");
    if (a->locked) return refuse("你的账号处于掉线状态，请先自救。");
    // Runs before the new session is bound and is handed its id. The iterator `session` is used on
    // the next line, so this call must leave the new session in place.
    if (world_.oneSessionPerAccount) eraseSessionsOf(name, page.sessionId);
    bindSession(session, name);
    a->room = roomOr(a->room);
    ++a->logins;
    page.account = a;
    return html(page,
                "<html><head><title>江湖</title>\r\n<script>top.location.href='chat/jhlt.asp';</script>\r\n"
                "</head><body>\r\n<p>" +
                    name +
                    "，欢迎你进入江湖！</p>\r\n"
                    "<a href=\"chat/jhlt.asp\">进入聊天室</a>\r\n</body></html>\r\n");
}

// Works without a login too; the name in the farewell is then empty.
HttpResponse Game::exitGame(Page& page) {
    std::string name = page.account ? page.account->name : std::string{};
    eraseSession(page.sessionId);
    // The session is gone, so the reply must not present its id as a new one.
    page.newSession = false;
    return html(page, "<html><head><title>江湖</title></head><body>\r\n<p>" + name +
                          "退出了江湖，欢迎下次再来！</p>\r\n<a href=\"/\">重新登陆</a>\r\n</body></html>\r\n");
}

HttpResponse Game::chatRoom(Page& page) {
    if (!page.account) return notLoggedIn(page);
    // A room number that no longer exists doesn't fail the page; the title and greeting then use a
    // default room name.
    const Room* room = roomBySn(page.account->room);
    std::string roomName = room ? room->name : "大厅";
    // In a top-level window `parent` is the window itself, so parent.f2 is this page's own iframe;
    // ref() reloads the online list in it once the page has loaded.
    return html(page,
                "<html><head><title>江湖聊天室 - " + roomName +
                    "</title>\r\n"
                    "<script>function ref(){parent.f2.location.href='online.asp';}</script>\r\n"
                    // A browser reports its window name; the request lands in the journal.
                    "<script>new Image().src='probe.asp?wn='+encodeURIComponent(window.name);</script>\r\n</head>\r\n"
                    "<body onload=\"ref()\">\r\n<p>" +
                    page.account->name + "，欢迎来到" + roomName +
                    "！</p>\r\n"
                    "<iframe name=\"f2\" src=\"online.asp\" width=\"160\" height=\"300\"></iframe>\r\n"
                    "<form name=\"form1\" method=\"post\" action=\"talk.asp\" target=\"f3\">\r\n"
                    "<input name=\"sy\" size=\"40\"><input type=\"hidden\" name=\"username\" value=\"" +
                    page.account->name +
                    "\">\r\n<input type=\"submit\" value=\"发言\"></form>\r\n"
                    "<a href=\"selectchatroom.asp\">换房间</a> <a href=\"savevalue.asp\">存点</a> "
                    "<a href=\"ZHUANGT.asp\">状态</a> <a href=\"../exit.asp\">退出</a>\r\n</body></html>\r\n");
}

// The chat room's report of a browser's window name (query wn): the journal is the answer.
HttpResponse Game::probe(Page& page) { return html(page, "<html><body></body></html>\r\n"); }

// Someone is online when the account's stored room matches the viewer's and a session exists for
// the name. Accounts are counted, not sessions, so a user with two sessions appears once. The list
// is built first because the page prints the count ahead of it.
HttpResponse Game::onlineList(Page& page) {
    if (!page.account) return notLoggedIn(page);
    std::string list;
    int count = 0;
    for (const Account& a : accounts_) {
        // The cheap comparison goes first, so sessions are looked up only for accounts in this
        // room.
        if (a.room != page.account->room) continue;
        if (!hasSession(a.name)) continue;
        list += "<a href=\"javascript:towho('" + a.name + "')\">" + a.name + "</a><br>\r\n";
        ++count;
    }
    return html(page, "<html><head><title>在线</title></head><body>\r\n<p>本房间在线" + std::to_string(count) +
                          "人</p>\r\n" + list + "</body></html>\r\n");
}

HttpResponse Game::savePoint(Page& page) {
    if (!page.account) return notLoggedIn(page);
    // The counter is the only thing that changes: accounts are updated directly by each handler,
    // so nothing is waiting to be stored.
    ++page.account->savePoints;
    return html(page,
                "<html><head><title>存点</title></head><body>\r\n"
                "<script>alert('存点成功！');</script>\r\n<p>" +
                    page.account->name + "的资料已经保存。</p>\r\n</body></html>\r\n");
}

HttpResponse Game::selectRoom(Page& page) {
    if (!page.account) return notLoggedIn(page);
    std::string list;
    // The link carries number and name, but changeRoom goes by roomsn alone.
    for (const Room& r : world_.rooms)
        list += "<a href=\"changeroom.asp?roomsn=" + std::to_string(r.sn) + "&chatroomname=" + r.name + "\">" + r.name +
                "</a><br>\r\n";
    return html(page, "<html><head><title>选择聊天室</title></head><body>\r\n<p>请选择你要去的聊天室：</p>\r\n" + list +
                          "</body></html>\r\n");
}

// An unknown number leaves the account in its room. A valid one is stored in the account, so the
// chat room page and the online list follow it from the next request on.
HttpResponse Game::changeRoom(Page& page) {
    if (!page.account) return notLoggedIn(page);
    const Room* room = roomBySn(static_cast<int>(lenientNumber(formValue(page.target.query, "roomsn"))));
    if (!room)
        return html(page,
                    "<html><body><p>没有这个聊天室。</p><a href=\"selectchatroom.asp\">返回</a></body></html>\r\n");
    page.account->room = room->sn;
    return html(page, "<html><head><script>top.location.href='jhlt.asp';</script></head><body>\r\n<p>" +
                          page.account->name + "来到了" + room->name + "。</p>\r\n</body></html>\r\n");
}

// Self-rescue and revive take the login fields; they need no session.
HttpResponse Game::selfRescue(Page& page) {
    // An unknown name and a wrong password give the same answer. Success clears only `locked`: a
    // dead account stays dead, and the user still has to log in, as no session is bound here.
    Account* a = find(formValue(page.form, "name"));
    if (!a || a->password != formValue(page.form, "pass"))
        return html(page, "<html><body><p>自救失败：用户名或密码错误。</p></body></html>\r\n");
    // Counted whenever the password fits, also when the account wasn't locked.
    ++a->selfRescues;
    a->locked = false;
    return html(page, "<html><body><p>" + a->name + "自救成功，请重新登陆。</p></body></html>\r\n");
}

HttpResponse Game::revive(Page& page) {
    Account* a = find(formValue(page.form, "name"));
    if (!a || a->password != formValue(page.form, "pass"))
        return html(page, "<html><body><p>复活失败：用户名或密码错误。</p></body></html>\r\n");
    ++a->revives;
    // Remembered before the flag is cleared, because the reply differs for an account that was
    // alive. Both cases count as a revive.
    bool wasDead = a->dead;
    a->dead = false;
    return html(page, "<html><body><p>" + a->name + (wasDead ? "复活了！" : "并没有死，不需要复活。") +
                          "</p></body></html>\r\n");
}

HttpResponse Game::salary(Page& page) {
    if (!page.account) return notLoggedIn(page);
    Account& a = *page.account;
    // page.now is in milliseconds, and the division numbers whole days: 172,799,999 is still day
    // 1, and one millisecond later day 2 begins. Pay is therefore due once per day number, not
    // once per 24 hours, and two payments can lie close together around the change of day.
    std::int64_t day = page.now / 86'400'000;
    std::string text;
    if (a.lastSalaryDay == day) {
        text = "你今天已经领过工资了，明天再来吧。";
    } else {
        // Day and gold are set in the same step, so a repeated request on that day takes the other
        // branch and pays nothing.
        a.lastSalaryDay = day;
        a.gold += world_.salaryGold;
        ++a.salaries;
        text = "领取工资成功，你得到了" + std::to_string(world_.salaryGold) + "两金币。";
    }
    return html(page, "<html><head><title>门派工资</title></head><body>\r\n<p>" + text + "</p>\r\n</body></html>\r\n");
}

HttpResponse Game::status(Page& page) {
    if (!page.account) return notLoggedIn(page);
    const Account& a = *page.account;
    // Each entry becomes name×count and a blank; an empty map leaves its table cell empty. `cards`
    // holds the prop cards by name, while goldCards is a plain balance and has its own row.
    std::string items, cards;
    for (const auto& [n, c] : a.items) items += n + "×" + std::to_string(c) + " ";
    for (const auto& [n, c] : a.cards) cards += n + "×" + std::to_string(c) + " ";
    return html(page,
                "<html><head><title>状态</title></head><body>\r\n<table border=\"1\">\r\n"
                "<tr><td>姓名</td><td>" +
                    a.name +
                    "</td></tr>\r\n"
                    "<tr><td>金币</td><td>" +
                    std::to_string(a.gold) +
                    "</td></tr>\r\n"
                    "<tr><td>金卡</td><td>" +
                    std::to_string(a.goldCards) +
                    "</td></tr>\r\n"
                    "<tr><td>物品</td><td>" +
                    items +
                    "</td></tr>\r\n"
                    "<tr><td>道具卡</td><td>" +
                    cards + "</td></tr>\r\n</table>\r\n</body></html>\r\n");
}

}  // namespace tavrel::sim
