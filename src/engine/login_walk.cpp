// Second walk of a pass: login post, chat-room check, after-login chat line, room switch, and
// after the first verified login of a run the job page discovery.
#include "engine/control_ids.h"
#include "engine/login_pass.h"
#include "log/operation_log.h"
#include "net/codec/url.h"
#include "text/pattern.h"

namespace tavrel {
namespace {

constexpr std::u16string_view kConnectFailed = u"登陆:连接服务器失败";

// Login post with cookie capture, then the chat-room page. True when the login is verified.
bool logIn(EngineContext& context, const RunToken& token, std::size_t i, PassState& pass, bool& current) {
    CTavrelData& root = context.root;
    CAcc& account = root.accounts[i];
    const int row = account.rowIndex.load();
    const std::u16string body = loginBody(account);
    {
        const auto scope = context.scope(token);
        if (!(current = static_cast<bool>(scope))) return false;
        setCell(context, row, ids::kColumnTime, timeOfDayText());
    }
    std::u16string answer;
    std::u16string captured;
    bool ok = httpExchange(root, HttpVerb::Post, root.loginActionPath, body, true, answer, u"", accountGroup(root, i),
                           &captured);
    {
        const auto scope = context.scope(token);
        if (!(current = static_cast<bool>(scope))) return false;
        if (!ok) {
            setCell(context, row, ids::kColumnLog, std::u16string(kConnectFailed));
            pass.log.add(account.name, kConnectFailed);
            return false;
        }
        if (captured.empty()) {
            setCell(context, row, ids::kColumnLog, u"获取Cookie失败");
            return false;
        }
        account.cookie.set(captured);
        root.engine.siteCookie.set(captured);
    }
    ok = httpExchange(root, HttpVerb::Get, root.chatRoomPath, u"", true, answer, captured, accountGroup(root, i));
    const auto scope = context.scope(token);
    if (!(current = static_cast<bool>(scope))) return false;
    if (!ok) {
        setCell(context, row, ids::kColumnLog, std::u16string(kConnectFailed));
        pass.log.add(account.name, kConnectFailed);
        return false;
    }
    const std::u16string text = stripped(answer);
    if (contains(text, u"online.asp")) {
        setCell(context, row, ids::kColumnState, u"在线");
        setCell(context, row, ids::kColumnLog, u"登陆:成功");
        pass.log.add(account.name, u"登陆:", text);
        account.online.store(1);
        context.host.setRowColor(row, kOnlineColor);
        return true;
    }
    setCell(context, row, ids::kColumnLog, u"登陆:失败，请检查账号信息");
    pass.log.add(account.name, u"登陆:", text);
    context.host.setRowColor(row, kDroppedColor);
    return false;
}

// The after-login chat line, to everybody in the fixed colours. Only a success is logged.
bool afterLoginLine(EngineContext& context, const RunToken& token, std::size_t i, PassState& pass) {
    CTavrelData& root = context.root;
    CAcc& account = root.accounts[i];
    const std::u16string body = u"sy=" + urlEncode(root.parameter.afterLoginCommand) + u"&username=" +
                                urlEncode(account.name) +
                                u"&towho=%B4%F3%BC%D2&addwordcolor=0000FF&saycolor=8888FF&addsays=%B6%D4";
    std::u16string answer;
    const bool ok = httpExchange(root, HttpVerb::Post, u"chat/talk.asp", body, true, answer, account.cookie.get(),
                                 accountGroup(root, i));
    const auto scope = context.scope(token);
    if (!scope) return false;
    if (ok) pass.log.add(account.name, u"发言:", stripped(answer));
    return true;
}

// Finds the account's room on the room list and switches to it.
bool switchRoom(EngineContext& context, const RunToken& token, std::size_t i, PassState& pass) {
    CTavrelData& root = context.root;
    CAcc& account = root.accounts[i];
    const int row = account.rowIndex.load();
    const int group = accountGroup(root, i);
    std::u16string answer;
    bool ok = httpExchange(root, HttpVerb::Get, u"chat/selectchatroom.asp", u"", true, answer, account.cookie.get(), group);
    std::u16string roomLink;
    {
        const auto scope = context.scope(token);
        if (!scope) return false;
        if (!ok) {
            setCell(context, row, ids::kColumnLog, u"获取房间位置:连接服务器失败");
            pass.log.add(account.name, u"获取房间位置:连接服务器失败");
        } else {
            // The room name goes into the pattern as it stands.
            const Pattern link(u"{changeroom\\.asp\\?roomsn=[0-9]+&chatroomname=" + account.room + u"}");
            bool found = false;
            roomLink = link.find(answer, 0, 0, &found);
            if (found && !roomLink.empty()) {
                setCell(context, row, ids::kColumnLog, u"获取房间位置:成功");
                pass.log.add(account.name, u"获取房间位置:成功");
            } else {
                roomLink.clear();
                setCell(context, row, ids::kColumnLog, u"获取房间位置:失败,放弃切换房间");
                pass.log.add(account.name, u"获取房间位置:失败,放弃切换房间");
            }
        }
        if (roomLink.empty()) return true;
        setCell(context, row, ids::kColumnTime, timeOfDayText());
    }
    ok = httpExchange(root, HttpVerb::Get, u"chat/" + roomLink, u"", true, answer, account.cookie.get(), group);
    const auto scope = context.scope(token);
    if (!scope) return false;
    if (ok) {
        setCell(context, row, ids::kColumnLog, u"切换房间:完成");
        pass.log.add(account.name, u"切换房间:", stripped(answer));
    } else {
        setCell(context, row, ids::kColumnLog, u"切换房间:连接服务器失败");
        pass.log.add(account.name, u"切换房间:连接服务器失败");
    }
    return true;
}

}  // namespace

bool loginStep(EngineContext& context, const RunToken& token, std::size_t i, PassState& pass) {
    CTavrelData& root = context.root;
    CAcc& account = root.accounts[i];
    if (account.online.load() != 0) return true;
    bool current = true;
    if (!logIn(context, token, i, pass, current)) return current;
    if (root.parameter.afterLoginCommandEnabled != 0 && !afterLoginLine(context, token, i, pass)) return false;
    if (!account.room.empty() && !switchRoom(context, token, i, pass)) return false;
    if (root.engine.farmPagesDiscovered.load() == 0) {
        if (!token.current()) return false;
        discoverJobPages(root, pass.anyTaskFlags);
    }
    return true;
}

}  // namespace tavrel
