#pragma once
// The settings records: everything the user configures, plus the runtime members the engine
// gives meaning to while it runs. Stored fields are declared in file order.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/shared_value.h"

namespace tavrel {

using Text = std::u16string;
using TextList = std::vector<Text>;

class SessionSet;  // the engine's HTTP sessions (net layer)

// Idle settings (挂机设置).
struct CParameter {
    Text loginPage;
    Text chatRoomPage;
    std::int32_t selfRescueEnabled = 0;
    std::int32_t reviveEnabled = 0;
    std::int32_t salaryEnabled = 0;
    std::int32_t afterLoginCommandEnabled = 0;
    Text selfRescuePage;
    Text revivePage;
    Text salaryPage;
    Text afterLoginCommand;
    Text icePage;
    Text minePage;
    Text woodPage;
    Text ironPage;
    Text browserPath;

    CParameter() = default;
    CParameter(Text loginPage, Text chatRoomPage, std::int32_t selfRescueEnabled, std::int32_t reviveEnabled,
               std::int32_t salaryEnabled, std::int32_t afterLoginCommandEnabled, Text selfRescuePage,
               Text revivePage, Text salaryPage, Text afterLoginCommand, Text icePage, Text minePage,
               Text woodPage, Text ironPage, Text browserPath);
    CParameter(const CParameter&) = default;
    CParameter& operator=(const CParameter&) = default;
    bool operator==(const CParameter&) const = default;
};

// Farm settings (花猪设置).
struct CFlowerPig {
    Text gardenPage;
    Text pigFarmPage;
    Text plotCount = u"0";
    Text checkInterval;
    TextList exchangeTypes;
    std::int32_t useCards = 0;
    Text flowerCardName;
    Text flowerCardCount;
    Text pigCardName;
    Text pigCardCount;
    std::int32_t exchangeGoldCard = 0;
    std::int32_t exchangeMode = 0;
    Text coinsPerGoldCard = u"0";
    Text exchangePage;
    std::int32_t buySeeds = 0;
    std::int32_t buyMode = 0;
    Text seedPrice;
    Text seedCardName;
    Text seedsPerCard = u"0";
    Text pigletPrice;
    Text pigletCardName;
    Text pigletsPerCard = u"0";
    Text cardShopPage;
    std::int32_t pawnEnabled = 0;
    Text pawnPage;
    TextList pawnItems;
    Text herbFarmPage;
    std::int32_t refreshSeeds = 0;
    std::int32_t refreshPiglets = 0;
    std::int32_t refreshHerbSeeds = 0;
    std::int32_t harvestMode = 0;

    CFlowerPig() = default;
    CFlowerPig(Text gardenPage, Text pigFarmPage, Text plotCount, Text checkInterval, TextList exchangeTypes,
               std::int32_t useCards, Text flowerCardName, Text flowerCardCount, Text pigCardName,
               Text pigCardCount, std::int32_t exchangeGoldCard, std::int32_t exchangeMode,
               Text coinsPerGoldCard, Text exchangePage, std::int32_t buySeeds, std::int32_t buyMode,
               Text seedPrice, Text seedCardName, Text seedsPerCard, Text pigletPrice, Text pigletCardName,
               Text pigletsPerCard, Text cardShopPage, std::int32_t pawnEnabled, Text pawnPage,
               TextList pawnItems, Text herbFarmPage, std::int32_t refreshSeeds, std::int32_t refreshPiglets,
               std::int32_t refreshHerbSeeds, std::int32_t harvestMode);
    CFlowerPig(const CFlowerPig&) = default;
    CFlowerPig& operator=(const CFlowerPig&) = default;
    bool operator==(const CFlowerPig&) const = default;
};

// Proxy settings (代理设置).
struct CProxySetting {
    std::int32_t useProxy = 0;
    Text accountsPerIp;
    TextList proxies;

    CProxySetting() = default;
    CProxySetting(std::int32_t useProxy, Text accountsPerIp, TextList proxies);
    CProxySetting(const CProxySetting&) = default;
    CProxySetting& operator=(const CProxySetting&) = default;
    bool operator==(const CProxySetting&) const = default;
};

// One game account. Runtime fields are shared with engine threads, hence atomics and locked text.
struct CAcc {
    Text name;
    Text password;
    std::atomic<int> online{0};
    SharedText cookie;
    SharedText lastResult;
    Text room;
    std::vector<int> taskIds;
    std::array<std::atomic<int>, 7> taskFlags{};
    Text summary;
    std::atomic<int> rowIndex{0};
    std::atomic<int> speakFree{1};
    std::atomic<int> farmActionFree{1};
    std::int32_t customGarden = 0;
    TextList gardenLayout;
    std::int32_t customPigFarm = 0;
    TextList pigFarmLayout;
    std::int32_t customHerbFarm = 0;
    TextList herbFarmLayout;

    // A password read from the file in a protected form that could not be opened: kept as stored,
    // written back unchanged, and the login simply fails.
    Text unopenedPassword;

    CAcc() = default;
    CAcc(Text name, Text password, Text room, std::vector<int> taskIds, Text summary, std::int32_t customGarden,
         TextList gardenLayout, std::int32_t customPigFarm, TextList pigFarmLayout, std::int32_t customHerbFarm,
         TextList herbFarmLayout);
    // Copies the stored fields and online; a copy starts with the other runtime defaults.
    CAcc(const CAcc& other);
    // Copies the stored fields and online; keeps the target's other runtime fields.
    CAcc& operator=(const CAcc& other);
};

// One step of a user task.
struct CNode {
    Text content;
    Text interval;
    Text count = u"1";
    std::int32_t type = 0;  // 0 刷新, 1 发言
    Text target;
    std::int32_t bold = 0;

    CNode() = default;
    CNode(Text content, Text interval, Text count, std::int32_t type, Text target, std::int32_t bold);
    CNode(const CNode&) = default;
    CNode& operator=(const CNode&) = default;
    bool operator==(const CNode&) const = default;
};

// One user task.
struct CTask {
    Text name;
    Text roundInterval;
    std::vector<CNode> nodes;
    std::int32_t id = 0;

    CTask() = default;
    CTask(Text name, Text roundInterval, std::vector<CNode> nodes, std::int32_t id);
    CTask(const CTask&) = default;
    CTask& operator=(const CTask&) = default;
    bool operator==(const CTask&) const = default;
};

// Process-wide engine state, owned with the root and handed to every engine thread.
struct EngineState {
    std::atomic<int> engineRunning{0};
    std::atomic<int> requestsEnabled{0};
    std::atomic<int> accountGroupSize{1};
    std::atomic<int> farmPagesDiscovered{0};
    // Run number: bumped by every start and every logout; a thread acts only while the
    // number it was started with is current.
    std::atomic<std::uint64_t> runNumber{0};
    SharedText siteCookie;
    EngineClock clock;
};

// The settings root, one per process.
struct CTavrelData {
    CParameter parameter;
    CFlowerPig flowerPig;
    CProxySetting proxySetting;
    std::vector<CAcc> accounts;

    // Runtime: the sessions (entry 0 direct, k through proxy k-1) and their connections.
    Shared<std::shared_ptr<SessionSet>> sessions;
    Text loginActionPath, gameHost, chatRoomPath, selfRescuePath, revivePath, salaryPath;
    std::array<SharedText, 8> workPaths;  // first/second path per work kind: ice, mine, wood, iron
    Shared<TextList> pigFarmKindNames;
    SharedText pigFarmActionPath, pigFarmBuyPath;
    Shared<TextList> gardenCropNames, herbFarmKindNames;
    SharedText gardenActionPath, gardenBuyPath, pawnDirectory;
    SharedText exchangePath, exchangeFormId;

    std::vector<CTask> tasks;

    SharedText herbFarmActionPath;

    std::int32_t nextTaskId = 7;

    // Folder of TavrelData.jh (the program passes its own folder, tests a temporary one).
    std::filesystem::path settingsFolder;
    EngineState engine;

    CTavrelData() = default;
    CTavrelData(const CTavrelData&) = delete;
    CTavrelData& operator=(const CTavrelData&) = delete;

    void loadSettings();
    void saveSettings() const;
    std::filesystem::path settingsFile() const { return settingsFolder / "TavrelData.jh"; }
};

// Lenient decimal conversion of a number text: leading white space, optional sign, digits up to
// the first other character; no digits gives 0.
int lenientInt(std::u16string_view text);

// Labels of the built-in tasks 0-6.
extern const std::array<std::u16string_view, 7> kBuiltinTaskLabels;

// Hover text of an account's row.
Text buildSummary(const CAcc& account, const std::vector<CTask>& tasks);

}  // namespace tavrel
