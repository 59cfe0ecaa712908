/*
 * Turns the stored settings into the typed values a run works with. makeRunPlan copies the
 * records, parses the numbers and applies their lower limits, then builds the task plans and last
 * the account plans. RunState calls makeAccountPlan again for accounts added or changed live,
 * against the same tasks.
 */
#include "engine/run_plan.h"

#include <algorithm>

namespace tavrel {
namespace {

std::vector<int> parsedLayout(const TextList& layout) {
    std::vector<int> out;
    out.reserve(layout.size());
    for (const Text& entry : layout) out.push_back(lenientInt(entry));
    return out;
}

}  // namespace

std::chrono::milliseconds secondsField(const Text& text) {
    // The 64-bit maximum comes before the multiplication, so 3,000,000 seconds gives 3,000,000,000
    // milliseconds instead of overflowing an int.
    return std::chrono::milliseconds(std::max<std::int64_t>(0, lenientInt(text)) * 1000);
}

std::chrono::milliseconds farmCheckInterval(const Text& checkInterval) {
    const std::int64_t minutes = lenientInt(checkInterval);
    return std::chrono::milliseconds((minutes < 1 ? 1 : minutes) * 60'000);
}

TaskPlan makeTaskPlan(const CTask& task) {
    TaskPlan t{.id = task.id, .roundInterval = secondsField(task.roundInterval), .nodes = {}};
    t.nodes.reserve(task.nodes.size());
    for (const CNode& node : task.nodes)
        t.nodes.push_back({.interval = secondsField(node.interval), .count = lenientInt(node.count)});
    return t;
}

const TaskPlan* RunPlan::task(std::int32_t id) const {
    // The first match wins, and the pointer leads into taskPlans, so it holds only while that
    // vector stays unchanged.
    for (const TaskPlan& t : taskPlans)
        if (t.id == id) return &t;
    return nullptr;
}

AccountPlan makeAccountPlan(const CAcc& account, const RunPlan& plan) {
    AccountPlan a;
    for (const int id : account.taskIds) {
        // Ids 0 to 6 index the seven flags directly; negative ids, unknown tasks and repeated user
        // tasks are dropped. With only task 9 known, the ids 2, 9, 9, 40 set flag 2 and leave just
        // 9 in userTasks.
        if (id >= 0 && id <= 6) {
            a.builtinTasks[static_cast<std::size_t>(id)] = true;
        } else if (id >= 7 && plan.task(id) &&
                   std::find(a.userTasks.begin(), a.userTasks.end(), id) == a.userTasks.end()) {
            a.userTasks.push_back(id);
        }
    }
    a.layouts = {parsedLayout(account.gardenLayout), parsedLayout(account.pigFarmLayout),
                 parsedLayout(account.herbFarmLayout)};
    return a;
}

RunPlan makeRunPlan(const CTavrelData& root) {
    RunPlan plan{.parameter = root.parameter,
                 .flowerPig = root.flowerPig,
                 .proxySetting = root.proxySetting,
                 .accounts = root.accounts,
                 .tasks = root.tasks};
    const CFlowerPig& farm = plan.flowerPig;
    const int perIp = lenientInt(plan.proxySetting.accountsPerIp);
    plan.accountGroupSize = perIp < 1 ? 1 : perIp;
    plan.plotCount = lenientInt(farm.plotCount);
    plan.coinsPerGoldCard = lenientInt(farm.coinsPerGoldCard);
    plan.farmCheckInterval = farmCheckInterval(farm.checkInterval);
    plan.garden = {.price = lenientInt(farm.seedPrice),
                   .unitsPerCard = lenientInt(farm.seedsPerCard),
                   .growCardCount = lenientInt(farm.flowerCardCount)};
    plan.pigFarm = {.price = lenientInt(farm.pigletPrice),
                    .unitsPerCard = lenientInt(farm.pigletsPerCard),
                    .growCardCount = lenientInt(farm.pigCardCount)};

    plan.taskPlans.reserve(plan.tasks.size());
    // Must come before the accounts: with taskPlans still empty, plan.task() would find nothing
    // and every user task would be dropped.
    for (const CTask& task : plan.tasks) plan.taskPlans.push_back(makeTaskPlan(task));

    plan.accountPlans.reserve(plan.accounts.size());
    // Same order as accounts, since RunState pairs the two lists by index.
    for (const CAcc& account : plan.accounts) plan.accountPlans.push_back(makeAccountPlan(account, plan));
    return plan;
}

}  // namespace tavrel
