#include "settings/records.h"

#include <climits>
#include <utility>

namespace tavrel {

CParameter::CParameter(Text loginPage, Text chatRoomPage, std::int32_t selfRescueEnabled, std::int32_t reviveEnabled,
                       std::int32_t salaryEnabled, std::int32_t afterLoginCommandEnabled, Text selfRescuePage,
                       Text revivePage, Text salaryPage, Text afterLoginCommand, Text icePage, Text minePage,
                       Text woodPage, Text ironPage, Text browserPath)
    : loginPage(std::move(loginPage)),
      chatRoomPage(std::move(chatRoomPage)),
      selfRescueEnabled(selfRescueEnabled),
      reviveEnabled(reviveEnabled),
      salaryEnabled(salaryEnabled),
      afterLoginCommandEnabled(afterLoginCommandEnabled),
      selfRescuePage(std::move(selfRescuePage)),
      revivePage(std::move(revivePage)),
      salaryPage(std::move(salaryPage)),
      afterLoginCommand(std::move(afterLoginCommand)),
      icePage(std::move(icePage)),
      minePage(std::move(minePage)),
      woodPage(std::move(woodPage)),
      ironPage(std::move(ironPage)),
      browserPath(std::move(browserPath)) {}

CFlowerPig::CFlowerPig(Text gardenPage, Text pigFarmPage, Text plotCount, Text checkInterval, TextList exchangeTypes,
                       std::int32_t useCards, Text flowerCardName, Text flowerCardCount, Text pigCardName,
                       Text pigCardCount, std::int32_t exchangeGoldCard, std::int32_t exchangeMode,
                       Text coinsPerGoldCard, Text exchangePage, std::int32_t buySeeds, std::int32_t buyMode,
                       Text seedPrice, Text seedCardName, Text seedsPerCard, Text pigletPrice, Text pigletCardName,
                       Text pigletsPerCard, Text cardShopPage, std::int32_t pawnEnabled, Text pawnPage,
                       TextList pawnItems, Text herbFarmPage, std::int32_t refreshSeeds, std::int32_t refreshPiglets,
                       std::int32_t refreshHerbSeeds, std::int32_t harvestMode)
    : gardenPage(std::move(gardenPage)),
      pigFarmPage(std::move(pigFarmPage)),
      plotCount(std::move(plotCount)),
      checkInterval(std::move(checkInterval)),
      exchangeTypes(std::move(exchangeTypes)),
      useCards(useCards),
      flowerCardName(std::move(flowerCardName)),
      flowerCardCount(std::move(flowerCardCount)),
      pigCardName(std::move(pigCardName)),
      pigCardCount(std::move(pigCardCount)),
      exchangeGoldCard(exchangeGoldCard),
      exchangeMode(exchangeMode),
      coinsPerGoldCard(std::move(coinsPerGoldCard)),
      exchangePage(std::move(exchangePage)),
      buySeeds(buySeeds),
      buyMode(buyMode),
      seedPrice(std::move(seedPrice)),
      seedCardName(std::move(seedCardName)),
      seedsPerCard(std::move(seedsPerCard)),
      pigletPrice(std::move(pigletPrice)),
      pigletCardName(std::move(pigletCardName)),
      pigletsPerCard(std::move(pigletsPerCard)),
      cardShopPage(std::move(cardShopPage)),
      pawnEnabled(pawnEnabled),
      pawnPage(std::move(pawnPage)),
      pawnItems(std::move(pawnItems)),
      herbFarmPage(std::move(herbFarmPage)),
      refreshSeeds(refreshSeeds),
      refreshPiglets(refreshPiglets),
      refreshHerbSeeds(refreshHerbSeeds),
      harvestMode(harvestMode) {}

CProxySetting::CProxySetting(std::int32_t useProxy, Text accountsPerIp, TextList proxies)
    : useProxy(useProxy), accountsPerIp(std::move(accountsPerIp)), proxies(std::move(proxies)) {}

CAcc::CAcc(Text name, Text password, Text room, std::vector<int> taskIds, Text summary, std::int32_t customGarden,
           TextList gardenLayout, std::int32_t customPigFarm, TextList pigFarmLayout, std::int32_t customHerbFarm,
           TextList herbFarmLayout)
    : name(std::move(name)),
      password(std::move(password)),
      room(std::move(room)),
      taskIds(std::move(taskIds)),
      summary(std::move(summary)),
      customGarden(customGarden),
      gardenLayout(std::move(gardenLayout)),
      customPigFarm(customPigFarm),
      pigFarmLayout(std::move(pigFarmLayout)),
      customHerbFarm(customHerbFarm),
      herbFarmLayout(std::move(herbFarmLayout)) {}

CAcc::CAcc(const CAcc& other)
    : name(other.name),
      password(other.password),
      online(other.online.load()),
      room(other.room),
      taskIds(other.taskIds),
      summary(other.summary),
      customGarden(other.customGarden),
      gardenLayout(other.gardenLayout),
      customPigFarm(other.customPigFarm),
      pigFarmLayout(other.pigFarmLayout),
      customHerbFarm(other.customHerbFarm),
      herbFarmLayout(other.herbFarmLayout),
      unopenedPassword(other.unopenedPassword) {}

CAcc& CAcc::operator=(const CAcc& other) {
    if (this == &other) return *this;
    name = other.name;
    password = other.password;
    online.store(other.online.load());
    room = other.room;
    taskIds = other.taskIds;
    summary = other.summary;
    customGarden = other.customGarden;
    gardenLayout = other.gardenLayout;
    customPigFarm = other.customPigFarm;
    pigFarmLayout = other.pigFarmLayout;
    customHerbFarm = other.customHerbFarm;
    herbFarmLayout = other.herbFarmLayout;
    // The kept protected text belongs with the password it stands for.
    unopenedPassword = other.unopenedPassword;
    return *this;
}

CNode::CNode(Text content, Text interval, Text count, std::int32_t type, Text target, std::int32_t bold)
    : content(std::move(content)),
      interval(std::move(interval)),
      count(std::move(count)),
      type(type),
      target(std::move(target)),
      bold(bold) {}

CTask::CTask(Text name, Text roundInterval, std::vector<CNode> nodes, std::int32_t id)
    : name(std::move(name)), roundInterval(std::move(roundInterval)), nodes(std::move(nodes)), id(id) {}

int lenientInt(std::u16string_view text) {
    std::size_t i = 0;
    const auto isSpace = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // The magnitude may reach INT_MAX + 1 so that INT_MIN fits; longer numbers saturate.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

const std::array<std::u16string_view, 7> kBuiltinTaskLabels = {u"采冰", u"采矿", u"伐木", u"炼铁",
                                                                 u"种花", u"养猪", u"种药"};

Text buildSummary(const CAcc& account, const std::vector<CTask>& tasks) {
    Text summary = u"账号姓名：" + account.name + u"\r\n挂机房间：" + account.room;
    bool first = true;
    for (const int id : account.taskIds) {
        summary += first ? Text(u"\r\n挂机任务：") : u"\r\n" + Text(18, u' ');
        first = false;
        if (id >= 0 && id < static_cast<int>(kBuiltinTaskLabels.size())) {
            summary += kBuiltinTaskLabels[static_cast<std::size_t>(id)];
            continue;
        }
        for (const CTask& task : tasks)
            if (task.id == id) {
                summary += task.name;
                break;
            }
    }
    return summary;
}

}  // namespace tavrel
