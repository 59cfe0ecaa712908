#pragma once
// A populated settings root: every stored field set, unicode everywhere (also outside the BMP).
#include <string>

#include "settings/records.h"

namespace tavrel::test {

inline TextList sampleLayout(int seed) {
    TextList layout;
    for (int i = 0; i < 25; ++i) layout.push_back(std::u16string(1, static_cast<char16_t>(u'0' + (seed + i) % 10)));
    layout[3] = u"牡丹";
    return layout;
}

inline void fillSample(CTavrelData& root, int accountCount = 3) {
    root.parameter = CParameter(u"http://jh.example.cn/login/登陆.asp", u"http://jh.example.cn/chat/聊天.asp", 1, 0, 1,
                                1, u"http://jh.example.cn/yamen/closeok.asp", u"http://jh.example.cn/yamen/fuhuook.asp",
                                u"http://jh.example.cn/jhmp/moneyok.asp", u"/使用$ 极品灵芝草|10",
                                u"http://jh.example.cn/work/ice/icemain.asp", u"http://jh.example.cn/work/mine/minemain.asp",
                                u"http://jh.example.cn/work/famu/famumain.asp",
                                u"http://jh.example.cn/work/tie/tiemain.asp", u"/usr/bin/浏览器 🌐");
    root.flowerPig = CFlowerPig(u"http://jh.example.cn/花园/", u"http://jh.example.cn/猪场/", u"25", u" 12分 ",
                                {u"牡丹", u"玫瑰", u"🌸"}, 1, u"种花卡", u"3", u"养猪卡", u"4", 1, 1, u"100",
                                u"http://jh.example.cn/兑换/", 1, 1, u"50", u"种子卡", u"10", u"60", u"猪崽卡", u"5",
                                u"http://jh.example.cn/购卡/", 1, u"http://jh.example.cn/当铺/", {u"破布", u"烂铁"},
                                u"http://jh.example.cn/药场/", 1, 0, 1, 2);
    root.proxySetting = CProxySetting(1, u"3", {u"10.0.0.1:8080", u"10.0.0.2:3128"});
    root.accounts.clear();
    for (int i = 0; i < accountCount; ++i) {
        const Text n = Text(u"侠客") + static_cast<char16_t>(u'A' + i);
        root.accounts.emplace_back(n, u"密码🔑" + n, u"江湖客栈", std::vector<int>{0, 4, 7, 8 + i}, u"摘要\r\n" + n,
                                   i % 2, sampleLayout(i), 1, sampleLayout(i + 1), 0, i == 1 ? TextList{} : sampleLayout(i + 2));
    }
    root.tasks = {CTask(u"喊话", u"30",
                        {CNode(u"http://jh.example.cn/chat/刷新.asp", u"5", u"2", 0, u"", 0),
                         CNode(std::u16string(300, u'说'), u"7", u"3", 1, u"大家", 1)},
                        7),
                  CTask(u"🐉任务", u"60", {CNode(u"你好", u"1", u"1", 1, u"侠客B", 0)}, 8)};
    root.nextTaskId = 11;
}

}  // namespace tavrel::test
