#pragma once
// What the simulated game holds at start: rules of the farms, shop, market and chat, the rooms,
// and the accounts with their purses, items and farms. Loaded from a small UTF-8 text file (see
// README.md) or built in (defaultWorld: 20 accounts, four rooms, all three farms).
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::sim {

enum class Farm { Garden = 0, PigFarm = 1, HerbFarm = 2 };
constexpr int kFarmCount = 3;
// Work kinds in the order ice, mine, wood, iron.
constexpr int kWorkCount = 4;

struct FarmRules {
    std::string directory;  // "garden", "pig", "ctyc"
    std::vector<std::string> types;  // crop / animal names; index = type number
    int plots = 25;
    double growthPerMinute = 2;  // ripeness points per simulated minute
    int careEveryMinutes = 45;  // a growing plot asks for care this often (0: never)
    int startSeeds = 10;
    int seedPrice = 20;  // gold per seed bought through buyzz (garden, pig farm)
    int exchangeSeeds = 3;  // seeds for a ripe plot's produce (actid 6)
    int harvestGold = 10;  // gold per harvested plot (actid 5); the produce becomes an item
    int refreshEvery = 20;  // every n-th seed refresh (actid 6, flowerid 9999) yields a seed
    std::string actionPage = "huaok.asp";  // the farm form's action page (renameable)
    std::string buyPage = "buyzz.asp";  // the seed purchase page (renameable)
};

enum class CardEffect { None, Seeds, Grow, Gold };

struct CardRule {
    std::string name;
    int price = 1;  // in gold cards
    CardEffect effect = CardEffect::None;
    Farm farm = Farm::Garden;
    int amount = 0;  // seeds added, ripeness added to every growing plot, or gold
};

struct ItemRule {
    std::string name;
    int pawnValue = 10;  // gold paid by the pawnshop
};

struct WorkRules {
    std::string directory;  // "ice", "mine", "famu", "tie"
    std::string product;  // what the status page counts
    int perPost = 3;
    // Page names inside the folder; empty: the game's own (jl.asp, and <folder>jl.asp with the
    // mine folder in capitals). Tests rename them to prove the client read them from the pages.
    std::string recordPage;
    std::string postPage;
};

struct Room {
    int sn = 1;
    std::string name;
};

struct PlotSetup {
    int position = 0;
    int ripeness = 0;  // 0: empty
    int type = 0;
    int care = 0;
};

struct AccountSetup {
    std::string name;
    std::string password;
    int gold = 1000;
    int goldCards = 10;
    int room = 0;  // room sn the account enters at login; 0: the first room
    std::map<std::string, int> items;
    std::map<std::string, int> cards;
    std::array<int, kFarmCount> seeds{-1, -1, -1};  // -1: the farm's startSeeds
    std::array<std::vector<PlotSetup>, kFarmCount> plots;
};

struct World {
    unsigned seed = 1;  // random numbers: session ids, crop types, care states
    double timeScale = 1;  // simulated time per real time
    int talkMinGapMs = 3000;  // simulated ms between two accepted chat lines of one account
    int sessionTimeoutMinutes = 0;  // simulated idle minutes until a session ends (0: never)
    bool oneSessionPerAccount = true;  // a new login ends the account's older sessions
    int coinsPerGoldCard = 50;  // market and entertainment coin rate
    int marketFormId = 12;  // market form number of the gold card offer
    int coinClaimGold = 100;  // "/申领金币$ " once per simulated hour
    int salaryGold = 500;  // salary page once per simulated day
    std::vector<Room> rooms;
    std::array<FarmRules, kFarmCount> farms;
    std::array<WorkRules, kWorkCount> work;
    std::vector<CardRule> cards;
    std::vector<ItemRule> items;
    std::vector<AccountSetup> accounts;
};

World defaultWorld();

// Parses the text format over a copy of defaultWorld() minus its accounts, rooms, cards and items
// (those come only from the file when it has such sections). False with "line N: reason".
bool parseWorld(std::string_view text, World& world, std::string& error);
bool loadWorldFile(const std::string& file, World& world, std::string& error);
// The text format of a world; parseWorld(formatWorld(w)) gives w back.
std::string formatWorld(const World& world);

const char* farmName(Farm farm);  // "garden", "pig", "herb"
bool farmFromName(std::string_view name, Farm& farm);

}  // namespace tavrel::sim
