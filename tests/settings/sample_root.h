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
    root.parameter = CParameter{.loginPage = u"http://jh.example.cn/login/登陆.asp",
                                .chatRoomPage = u"http://jh.example.cn/chat/聊天.asp",
                                .selfRescueEnabled = 1,
                                .salaryEnabled = 1,
                                .afterLoginCommandEnabled = 1,
                                .selfRescuePage = u"http://jh.example.cn/yamen/closeok.asp",
                                .revivePage = u"http://jh.example.cn/yamen/fuhuook.asp",
                                .salaryPage = u"http://jh.example.cn/jhmp/moneyok.asp",
                                .afterLoginCommand = u"/使用$ 极品灵芝草|10",
                                .icePage = u"http://jh.example.cn/work/ice/icemain.asp",
                                .minePage = u"http://jh.example.cn/work/mine/minemain.asp",
                                .woodPage = u"http://jh.example.cn/work/famu/famumain.asp",
                                .ironPage = u"http://jh.example.cn/work/tie/tiemain.asp",
                                .browserPath = u"/usr/bin/浏览器 🌐"};
    root.flowerPig = CFlowerPig{.gardenPage = u"http://jh.example.cn/花园/",
                                .pigFarmPage = u"http://jh.example.cn/猪场/",
                                .plotCount = u"25",
                                .checkInterval = u" 12分 ",
                                .exchangeTypes = {u"牡丹", u"玫瑰", u"🌸"},
                                .useCards = 1,
                                .flowerCardName = u"种花卡",
                                .flowerCardCount = u"3",
                                .pigCardName = u"养猪卡",
                                .pigCardCount = u"4",
                                .exchangeGoldCard = 1,
                                .exchangeMode = 1,
                                .coinsPerGoldCard = u"100",
                                .exchangePage = u"http://jh.example.cn/兑换/",
                                .buySeeds = 1,
                                .buyMode = 1,
                                .seedPrice = u"50",
                                .seedCardName = u"种子卡",
                                .seedsPerCard = u"10",
                                .pigletPrice = u"60",
                                .pigletCardName = u"猪崽卡",
                                .pigletsPerCard = u"5",
                                .cardShopPage = u"http://jh.example.cn/购卡/",
                                .pawnEnabled = 1,
                                .pawnPage = u"http://jh.example.cn/当铺/",
                                .pawnItems = {u"破布", u"烂铁"},
                                .herbFarmPage = u"http://jh.example.cn/药场/",
                                .refreshSeeds = 1,
                                .refreshHerbSeeds = 1,
                                .harvestMode = 2};
    root.proxySetting =
        CProxySetting{.useProxy = 1, .accountsPerIp = u"3", .proxies = {u"10.0.0.1:8080", u"10.0.0.2:3128"}};
    root.accounts.clear();
    for (int i = 0; i < accountCount; ++i) {
        const Text n = Text(u"侠客") + static_cast<char16_t>(u'A' + i);
        root.accounts.push_back(CAcc{.name = n,
                                     .password = u"密码🔑" + n,
                                     .room = u"江湖客栈",
                                     .taskIds = {0, 4, 7, 8 + i},
                                     .summary = u"摘要\r\n" + n,
                                     .customGarden = i % 2,
                                     .gardenLayout = sampleLayout(i),
                                     .customPigFarm = 1,
                                     .pigFarmLayout = sampleLayout(i + 1),
                                     .herbFarmLayout = i == 1 ? TextList{} : sampleLayout(i + 2)});
    }
    root.tasks = {
        CTask{.name = u"喊话",
              .roundInterval = u"30",
              .nodes = {CNode{.content = u"http://jh.example.cn/chat/刷新.asp", .interval = u"5", .count = u"2"},
                        CNode{.content = std::u16string(300, u'说'),
                              .interval = u"7",
                              .count = u"3",
                              .type = 1,
                              .target = u"大家",
                              .bold = 1}},
              .id = 7},
        CTask{.name = u"🐉任务",
              .roundInterval = u"60",
              .nodes = {CNode{.content = u"你好", .interval = u"1", .count = u"1", .type = 1, .target = u"侠客B"}},
              .id = 8}};
    root.nextTaskId = 11;
}

}  // namespace tavrel::test
