#pragma once
// The settings as one run uses them, read once by the start: copies of the stored records (for
// the texts that go to the game as they are: names, passwords, rooms, pages, chat lines, card
// names) and every number and choice already parsed the lenient way, so that no pass parses
// stored text and no edit made after the start can reach a pass of the run.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "settings/proxy_pool.h"
#include "settings/records.h"
#include "settings/run_choices.h"

namespace tavrel {

struct NodePlan {
    std::chrono::milliseconds interval{0};  // 64-bit: the largest number a field holds fits
    int count = 0;
};

struct TaskPlan {
    std::int32_t id = 0;
    std::chrono::milliseconds roundInterval{0};
    std::vector<NodePlan> nodes;  // in the order of the task's nodes
};

// Buying and grow cards of the garden or the pig farm.
struct FarmPrices {
    std::int64_t price = 0;
    int unitsPerCard = 0;
    int growCardCount = 0;
};

inline constexpr std::size_t kFarmLayouts = 3;  // garden, pig farm, herb farm

struct AccountPlan {
    std::array<bool, 7> builtinTasks{};  // built-in task k chosen
    std::vector<std::int32_t> userTasks;  // known user tasks chosen, first choice first, once each
    // Wanted type per plot position, per farm (garden, pig farm, herb farm).
    std::array<std::vector<int>, kFarmLayouts> layouts;
};

struct RunPlan {
    CParameter parameter;
    CFlowerPig flowerPig;
    CProxySetting proxySetting;
    // The proxy pool of the folder: connections after those of proxySetting.proxies.
    std::vector<ProxyEntry> proxyPool;
    // The runner choices in force for the run: the folder's file, with what the engine's options
    // switch on for every run.
    RunChoices choices;
    // The accounts and their typed choices (accountPlans): a run's state takes them over as the
    // accounts' first versions, the plan it keeps holds none.
    std::vector<CAcc> accounts;
    std::vector<CTask> tasks;

    int accountGroupSize = 1;  // at least 1
    int plotCount = 0;
    std::int64_t coinsPerGoldCard = 0;
    std::chrono::milliseconds farmCheckInterval{60'000};  // at least a minute
    FarmPrices garden, pigFarm;
    std::vector<AccountPlan> accountPlans;  // one per account (see accounts)
    std::vector<TaskPlan> taskPlans;  // one per user task, in the order of `tasks`

    // The typed values of user task id; null for an unknown id.
    const TaskPlan* task(std::int32_t id) const;
};

RunPlan makeRunPlan(const CTavrelData& root);
TaskPlan makeTaskPlan(const CTask& task);
// The typed choices of one account (its user tasks checked against the plan's tasks).
AccountPlan makeAccountPlan(const CAcc& account, const RunPlan& plan);

// A number of seconds typed in a field, in milliseconds: below 0 counts as 0.
std::chrono::milliseconds secondsField(const Text& text);
// The farm sweep interval for a checkInterval text: at least one minute, 64-bit milliseconds.
std::chrono::milliseconds farmCheckInterval(const Text& checkInterval);

}  // namespace tavrel
