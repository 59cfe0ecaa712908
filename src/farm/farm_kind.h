#pragma once
// The three farm kinds and what a pass of each kind uses: its category, its discovered page and
// type names, the account's layout, and its buying and card settings.
#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "engine/run_state.h"
#include "settings/records.h"

namespace tavrel {

enum class FarmKind { Garden = 0, PigFarm = 1, HerbFarm = 2 };
inline constexpr std::array<FarmKind, 3> kFarmKinds = {FarmKind::Garden, FarmKind::PigFarm, FarmKind::HerbFarm};

inline std::size_t farmIndex(FarmKind kind) { return static_cast<std::size_t>(kind); }
// Built-in task id of the kind (种花 4, 养猪 5, 种药 6).
inline std::size_t farmTaskId(FarmKind kind) { return 4 + farmIndex(kind); }

// "花园", "猪场", "药场": the row text, the log category.
std::u16string farmCategory(FarmKind kind);

// What a pass of one kind reads, copied at its start (the discovered pages are held, not shared
// with a later discovery).
struct FarmSetup {
    FarmKind kind = FarmKind::Garden;
    std::u16string category;
    std::shared_ptr<const DiscoveredPages> pages;  // never null
    const Text* actionPath = nullptr;
    const TextList* typeNames = nullptr;
    bool customLayout = false;
    std::shared_ptr<const AccountVersion> account;  // held for `layout`, whatever live changes come
    const std::vector<int>* layout = nullptr;  // wanted type per position
    // Buying and grow cards; empty for the herb farm.
    const Text* buyPath = nullptr;
    std::int64_t price = 0;
    int unitsPerCard = 0;
    Text boughtCardName, growCardName;
    int growCardCount = 0;
};

// Of account `account` (its index in the run) with its settings now.
FarmSetup farmSetup(FarmKind kind, const RunState& run, std::size_t account,
                    std::shared_ptr<const DiscoveredPages> pages);

// The discovered action path of the kind (empty pages give an empty path).
const Text& farmActionPath(const DiscoveredPages& pages, FarmKind kind);

// The farm page of an account: the action path (ending in "=") followed by its encoded name.
std::u16string farmPagePath(const Text& actionPath, const Text& accountName);

}  // namespace tavrel
