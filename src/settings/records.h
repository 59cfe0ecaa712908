#pragma once
// The settings records: everything the user configures, declared in file order. Plain values:
// a copy is a copy, and the engine keeps what it learns while it runs apart (engine/run_state.h).
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/file_status.h"

namespace tavrel {

using Text = std::u16string;
using TextList = std::vector<Text>;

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

    bool operator==(const CFlowerPig&) const = default;
};

// Proxy settings (代理设置).
struct CProxySetting {
    std::int32_t useProxy = 0;
    Text accountsPerIp;
    TextList proxies;

    bool operator==(const CProxySetting&) const = default;
};

// One game account.
struct CAcc {
    Text name;
    Text password;
    Text room;
    std::vector<int> taskIds;
    Text summary;
    std::int32_t customGarden = 0;
    TextList gardenLayout;
    std::int32_t customPigFarm = 0;
    TextList pigFarmLayout;
    std::int32_t customHerbFarm = 0;
    TextList herbFarmLayout;

    // A password read from the file in a protected form that could not be opened: kept as stored,
    // written back unchanged, and the login simply fails.
    Text unopenedPassword;

    bool operator==(const CAcc&) const = default;
};

// One step of a user task.
struct CNode {
    Text content;
    Text interval;
    Text count = u"1";
    std::int32_t type = 0;  // 0 刷新, 1 发言
    Text target;
    std::int32_t bold = 0;

    bool operator==(const CNode&) const = default;
};

// One user task.
struct CTask {
    Text name;
    Text roundInterval;
    std::vector<CNode> nodes;
    std::int32_t id = 0;

    bool operator==(const CTask&) const = default;
};

// The settings root, one per process.
struct CTavrelData {
    CParameter parameter;
    CFlowerPig flowerPig;
    CProxySetting proxySetting;
    std::vector<CAcc> accounts;
    std::vector<CTask> tasks;
    std::int32_t nextTaskId = 7;

    // Folder of TavrelData.jh (the program passes its own folder, tests a temporary one); where
    // the file lives, not part of it.
    std::filesystem::path settingsFolder;

    CTavrelData() = default;
    CTavrelData(const CTavrelData&) = delete;
    CTavrelData& operator=(const CTavrelData&) = delete;

    // A load that reports a damaged file must be followed by keepDamagedCopy before any write.
    SettingsLoad loadSettings();
    SettingsSave saveSettings() const;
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
