#pragma once
// A status list of many accounts for the status endpoint's benchmarks: most accounts online, one
// in `failingEvery` (1: all) with a failure whose answer is a long game page.
#include <string>

#include "headless/status_report.h"

namespace tavrel::bench {

inline StatusSnapshot makeSnapshot(int accounts, int failingEvery) {
    StatusSnapshot s;
    s.running = s.busy = true;
    s.takenAt = 1765850000;
    s.engineThreads = 40;
    std::u16string page;
    while (page.size() < tavrel::kFailureAnswerLimit)
        page += u"<html><head><title>江湖</title></head><body><p>对不起，您的账号或密码错误，请重新登陆。</p>";
    page.resize(tavrel::kFailureAnswerLimit);
    for (int i = 0; i < accounts; ++i) {
        StatusSnapshot::Account a;
        a.index = static_cast<std::size_t>(i);
        a.name = "hero" + std::to_string(100000 + i);
        const bool failing = failingEvery > 0 && i % failingEvery == 0;
        a.online = !failing;
        a.operationTime = "12:34:56";
        a.operationLog = failing ? "登陆失败:账号或密码错误" : "花园:操作完成";
        a.color = failing ? 0xffe1ff : 0xb4eeb4;
        tavrel::PresenceNumbers& p = a.presence;
        p.onlineSince = failing ? 0 : 1765840000 + i;
        p.onlineSeconds = 9000 + i;
        p.logins = 3;
        p.drops = 2;
        p.loginsToday = 3;
        p.dropsToday = 1;
        if (failing) {
            p.lastFailure = u"登陆:账号或密码错误";
            p.lastFailureTime = 1765849000;
            p.lastFailureKind = tavrel::FailureKind::Login;
            p.lastFailurePage = u"login.asp";
            p.lastFailureAnswer = page;
        }
        s.accounts.push_back(std::move(a));
    }
    return s;
}

}  // namespace tavrel::bench
