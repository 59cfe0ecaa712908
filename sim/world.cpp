/*
 * Builds the simulator's starting data and converts it to and from a sectioned text. loadWorldFile
 * hands a file's text to parseWorld, which starts from defaultWorld and lays the text over it line
 * by line: the latest section header, kept in kind and arg, decides where the following keys go.
 * Card, item and account sections append an entry, and their keys then change the newest one. The
 * small parsers return false on bad text, which parseWorld turns into an error with the line
 * number. formatWorld writes the same syntax.
 */
#include "world.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "wire.h"

namespace tavrel::sim {
namespace {

// Items are trimmed and empty ones dropped, so "a, ,b" gives two items and an empty text gives
// none.
std::vector<std::string> splitList(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        if (comma == std::string_view::npos) comma = text.size();
        std::string item = trim(text.substr(pos, comma - pos));
        if (!item.empty()) out.push_back(item);
        pos = comma + 1;
    }
    return out;
}

// The whole trimmed text must be a number: "12x" and an empty text fail, and out is then left as
// it was.
bool toInt(std::string_view s, int& out) {
    std::string t = trim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    if (*end != '\0') return false;
    out = static_cast<int>(v);
    return true;
}

bool toDouble(std::string_view s, double& out) {
    std::string t = trim(s);
    if (t.empty()) return false;
    char* end = nullptr;
    // Unlike toInt, this writes out even when the check below fails. parseWorld passes fields of
    // its working copy, which is thrown away on failure.
    out = std::strtod(t.c_str(), &end);
    return *end == '\0';
}

// "name*3, other" -> {name: 3, other: 1}
bool parseCounts(std::string_view text, std::map<std::string, int>& out) {
    // Starting empty means that a repeated key replaces the earlier list instead of adding to it.
    out.clear();
    for (const std::string& item : splitList(text)) {
        // The last star separates the count, so a name may contain stars itself: "a*b*2" is two of
        // "a*b".
        std::size_t star = item.rfind('*');
        int n = 1;
        std::string name = item;
        if (star != std::string::npos) {
            if (!toInt(std::string_view(item).substr(star + 1), n)) return false;
            name = trim(std::string_view(item).substr(0, star));
        }
        // A name listed twice is summed: "x*2, x" gives 3.
        out[name] += n;
    }
    return true;
}

// Each item is position:ripeness:type with an optional fourth number for care, which is 0 when
// left out.
bool parsePlots(std::string_view text, std::vector<PlotSetup>& out) {
    out.clear();
    for (const std::string& item : splitList(text)) {
        int v[4] = {0, 0, 0, 0};
        int n = 0;
        std::size_t pos = 0;
        while (n < 4 && pos <= item.size()) {
            std::size_t colon = item.find(':', pos);
            if (colon == std::string::npos) colon = item.size();
            if (!toInt(std::string_view(item).substr(pos, colon - pos), v[n++])) return false;
            pos = colon + 1;
        }
        // pos passes the end of the item once its last number has been read. "0:100:0" has 7
        // characters and ends with n at 3 and pos at 8, so it is accepted. "1:2" stops with n at
        // 2, and "1:2:3:4:5" leaves the loop with pos at 8 and 9 characters, so both are refused.
        if (n < 3 || pos <= item.size()) return false;
        out.push_back({v[0], v[1], v[2], v[3]});
    }
    return true;
}

// Reads "none", "gold N", "seeds FARM N" or "grow FARM N", where FARM is a name from farmName.
bool parseEffect(std::string_view text, CardRule& card) {
    std::istringstream in{std::string(text)};
    std::string kind, farm;
    in >> kind;
    card.amount = 0;
    if (kind == "none") {
        card.effect = CardEffect::None;
        return true;
    }
    if (kind == "gold") {
        card.effect = CardEffect::Gold;
        return static_cast<bool>(in >> card.amount);
    }
    if (kind != "seeds" && kind != "grow") return false;
    card.effect = kind == "seeds" ? CardEffect::Seeds : CardEffect::Grow;
    // The farm name is checked only once both words have been read.
    return static_cast<bool>(in >> farm >> card.amount) && farmFromName(farm, card.farm);
}

// The reverse of parseCounts: a count of 1 is written as the bare name, so {a: 1, b: 3} becomes
// "a, b*3".
std::string countsText(const std::map<std::string, int>& counts) {
    std::string out;
    for (const auto& [name, n] : counts) {
        if (!out.empty()) out += ", ";
        out += n == 1 ? name : name + "*" + std::to_string(n);
    }
    return out;
}

std::string numberText(double v) {
    char buf[32];
    // %g gives up to six significant digits and no trailing zeros, so 1.0 is written as "1".
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

}  // namespace

// These names are used in world files and are separate from a farm's directory: the herb farm is
// "herb" here while its default directory is "ctyc".
const char* farmName(Farm farm) {
    switch (farm) {
    case Farm::Garden: return "garden";
    case Farm::PigFarm: return "pig";
    case Farm::HerbFarm: return "herb";
    }
    return "garden";
}

bool farmFromName(std::string_view name, Farm& farm) {
    // Relies on the Farm values running from 0 to kFarmCount - 1, as the indexing of w.farms does.
    // The farm argument is untouched when no name matches.
    for (int k = 0; k < kFarmCount; ++k)
        if (name == farmName(static_cast<Farm>(k))) {
            farm = static_cast<Farm>(k);
            return true;
        }
    return false;
}

// Besides being usable as it is, this is the base that parseWorld changes, so its values stand for
// whatever a world file leaves out. Fields not set here keep the defaults of their structs.
World defaultWorld() {
    World w;
    w.rooms = {{1, "大厅"}, {2, "江湖客栈"}, {3, "武林广场"}, {4, "桃花岛"}};
    w.farms[0].directory = "garden";
    w.farms[0].types = {"扶郎", "丹思", "玫瑰", "牡丹", "百合"};
    w.farms[1].directory = "pig";
    w.farms[1].types = {"黑猪", "白猪", "花猪"};
    w.farms[1].seedPrice = 30;
    w.farms[2].directory = "ctyc";
    w.farms[2].types = {"人参", "灵芝", "何首乌", "当归"};
    w.farms[2].growthPerMinute = 1;
    w.work = {WorkRules{"ice", "冰块", 3}, WorkRules{"mine", "矿石", 2}, WorkRules{"famu", "木材", 4},
              WorkRules{"tie", "铁锭", 1}};
    w.cards = {{"种子卡", 2, CardEffect::Seeds, Farm::Garden, 4},   {"猪崽卡", 2, CardEffect::Seeds, Farm::PigFarm, 4},
               {"药种卡", 2, CardEffect::Seeds, Farm::HerbFarm, 4}, {"种花卡", 1, CardEffect::Grow, Farm::Garden, 25},
               {"养猪卡", 1, CardEffect::Grow, Farm::PigFarm, 25},  {"福神卡", 5, CardEffect::Gold, Farm::Garden, 200}};
    w.items = {{"铁剑", 30}, {"布衣", 10}, {"草鞋", 5}, {"木盾", 20}};
    for (int i = 1; i <= 20; ++i) {
        char num[8];
        std::snprintf(num, sizeof num, "%02d", i);
        AccountSetup a;
        // Gives hero01 to hero10 with ASCII names and 11 to 20 with Chinese ones, so both kinds of
        // name occur. The passwords run from pass01 to pass20.
        a.name = (i <= 10 ? std::string("hero") : std::string("侠客")) + num;
        a.password = std::string("pass") + num;
        // Spreads the accounts over the four rooms in turn: i = 4 gives room 4 and i = 5 gives
        // room 1 again.
        a.room = 1 + (i - 1) % 4;
        a.items = {{"铁剑", 1}, {"布衣", 2}, {"草鞋", 1}};
        a.cards = {{"种花卡", 2}, {"养猪卡", 2}};
        // Just the first account starts with set plots, in the garden. The numbers are position,
        // ripeness, type and care, so {1, 60, 1, 0} is position 1 at ripeness 60 with type 1.
        if (i == 1) a.plots[0] = {{0, 100, 0, 0}, {1, 60, 1, 0}, {2, 10, 2, 3}};
        w.accounts.push_back(std::move(a));
    }
    return w;
}

// Works on a local copy and assigns it to world at the very end, so a failed parse leaves the
// caller's world unchanged and puts the reason in error.
bool parseWorld(std::string_view text, World& world, std::string& error) {
    World w = defaultWorld();
    bool seenAccount = false, seenRoom = false, seenCard = false, seenItem = false;
    std::string kind, arg;
    int lineNo = 0;
    // Always returns false, so a caller can report and leave in one statement.
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    std::size_t pos = 0;
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) nl = text.size();
        std::string line = trim(text.substr(pos, nl - pos));
        // Lines may end in "\r\n". The second trim takes off blanks that stood before the "\r".
        if (!line.empty() && line.back() == '\r') line = trim(line.substr(0, line.size() - 1));
        pos = nl + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        // A "#" after a blank starts a comment to the end of the line.
        for (std::size_t h = line.find('#'); h != std::string::npos; h = line.find('#', h + 1))
            if (line[h - 1] == ' ' || line[h - 1] == '\t') {
                // The first character is neither a blank nor "#", so h - 1 is a valid index and
                // some text is left after the cut. A "#" inside a word, as in "a#b", is kept.
                line = trim(std::string_view(line).substr(0, h));
                break;
            }
        if (line.front() == '[') {
            if (line.back() != ']') return fail("unclosed section");
            std::string inner = trim(std::string_view(line).substr(1, line.size() - 2));
            // Only the first blank splits, so "[account a b]" has the kind "account" and the name
            // "a b".
            std::size_t sp = inner.find(' ');
            kind = inner.substr(0, sp);
            arg = sp == std::string::npos ? std::string{} : trim(std::string_view(inner).substr(sp + 1));
            if (kind == "game" || kind == "rooms") {
                // The first section of a list kind throws the default entries away, and later ones
                // add to the new list. A file with a single room therefore has one room, while a
                // file without [rooms] keeps the four defaults. Cards, items and accounts work the
                // same way.
                if (kind == "rooms" && !seenRoom) w.rooms.clear(), seenRoom = true;
            } else if (kind == "farm") {
                Farm f;
                // Checked at the header, so the key handling further down can rely on arg naming a
                // farm.
                if (!farmFromName(arg, f)) return fail("unknown farm '" + arg + "' (garden, pig, herb)");
            } else if (kind == "work") {
                bool known = false;
                for (const auto& wr : w.work) known = known || wr.directory == arg;
                if (!known) return fail("unknown work kind '" + arg + "' (ice, mine, famu, tie)");
            } else if (kind == "card") {
                if (!seenCard) w.cards.clear(), seenCard = true;
                if (arg.empty()) return fail("card without a name");
                // The new entry becomes the last one, which is how the keys that follow find it
                // through back().
                w.cards.push_back(CardRule{arg});
            } else if (kind == "item") {
                if (!seenItem) w.items.clear(), seenItem = true;
                if (arg.empty()) return fail("item without a name");
                w.items.push_back(ItemRule{arg});
            } else if (kind == "account") {
                if (!seenAccount) w.accounts.clear(), seenAccount = true;
                if (arg.empty()) return fail("account without a name");
                AccountSetup a;
                a.name = arg;
                // Drops whatever items and cards AccountSetup starts with, so the account owns
                // just what its keys list.
                a.items.clear();
                a.cards.clear();
                w.accounts.push_back(std::move(a));
            } else {
                return fail("unknown section [" + kind + "]");
            }
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) return fail("expected key = value");
        std::string key = trim(std::string_view(line).substr(0, eq));
        std::string value = trim(std::string_view(line).substr(eq + 1));
        // The branches below clear this when a value cannot be read or is out of range, and one
        // check after them reports it.
        bool ok = true;
        if (kind.empty()) return fail("key outside a section");
        if (kind == "game") {
            int flag = 0;
            if (key == "seed") {
                int s = 0;
                ok = toInt(value, s);
                w.seed = static_cast<unsigned>(s);
            } else if (key == "time_scale")
                ok = toDouble(value, w.timeScale) && w.timeScale > 0;
            else if (key == "talk_min_gap_ms")
                ok = toInt(value, w.talkMinGapMs);
            else if (key == "session_timeout_minutes")
                ok = toInt(value, w.sessionTimeoutMinutes);
            else if (key == "one_session_per_account") {
                ok = toInt(value, flag);
                w.oneSessionPerAccount = flag != 0;
            } else if (key == "coins_per_gold_card")
                ok = toInt(value, w.coinsPerGoldCard) && w.coinsPerGoldCard > 0;
            else if (key == "market_form_id")
                ok = toInt(value, w.marketFormId);
            else if (key == "coin_claim_gold")
                ok = toInt(value, w.coinClaimGold);
            else if (key == "salary_gold")
                ok = toInt(value, w.salaryGold);
            else
                return fail("unknown key '" + key + "'");
        } else if (kind == "rooms") {
            int sn = 0;
            // Here the key itself is the room number, and rooms keep the order of the file.
            if (!toInt(key, sn) || value.empty()) return fail("expected: room number = room name");
            w.rooms.push_back({sn, value});
        } else if (kind == "farm") {
            Farm f;
            // The result can be ignored because the section header was accepted only with a known
            // farm name.
            farmFromName(arg, f);
            FarmRules& r = w.farms[static_cast<int>(f)];
            if (key == "types") {
                r.types = splitList(value);
                // At least one type is required; a value such as "," splits into nothing and is
                // refused.
                ok = !r.types.empty();
            } else if (key == "plots")
                ok = toInt(value, r.plots) && r.plots >= 1 && r.plots <= 100;
            else if (key == "growth_per_minute")
                ok = toDouble(value, r.growthPerMinute) && r.growthPerMinute >= 0;
            else if (key == "care_every_minutes")
                ok = toInt(value, r.careEveryMinutes);
            else if (key == "start_seeds")
                ok = toInt(value, r.startSeeds);
            else if (key == "seed_price")
                ok = toInt(value, r.seedPrice);
            else if (key == "exchange_seeds")
                ok = toInt(value, r.exchangeSeeds);
            else if (key == "harvest_gold")
                ok = toInt(value, r.harvestGold);
            else if (key == "refresh_every")
                ok = toInt(value, r.refreshEvery);
            else
                return fail("unknown key '" + key + "'");
        } else if (kind == "work") {
            // Work kinds are changed in place and not added, so their number and order stay as in
            // defaultWorld, which kVerb in the work pages depends on.
            for (auto& wr : w.work) {
                if (wr.directory != arg) continue;
                if (key == "product")
                    wr.product = value;
                else if (key == "per_post")
                    ok = toInt(value, wr.perPost);
                else
                    return fail("unknown key '" + key + "'");
            }
        } else if (kind == "card") {
            // back() is valid here because kind becomes "card" only together with a new entry;
            // items and accounts follow the same rule.
            CardRule& c = w.cards.back();
            if (key == "price")
                ok = toInt(value, c.price);
            else if (key == "effect")
                ok = parseEffect(value, c);
            else
                return fail("unknown key '" + key + "'");
        } else if (kind == "item") {
            if (key == "pawn_value")
                ok = toInt(value, w.items.back().pawnValue);
            else
                return fail("unknown key '" + key + "'");
        } else if (kind == "account") {
            AccountSetup& a = w.accounts.back();
            // Filled by farmFromName in the conditions below. Both prefixes are six characters
            // long, so "plots_pig" leaves "pig". An unknown farm name fails the condition and ends
            // as an unknown key.
            Farm f;
            if (key == "password")
                a.password = value;
            else if (key == "gold")
                ok = toInt(value, a.gold);
            else if (key == "gold_cards")
                ok = toInt(value, a.goldCards);
            else if (key == "room")
                ok = toInt(value, a.room);
            else if (key == "items")
                ok = parseCounts(value, a.items);
            else if (key == "cards")
                ok = parseCounts(value, a.cards);
            else if (key.rfind("seeds_", 0) == 0 && farmFromName(key.substr(6), f))
                ok = toInt(value, a.seeds[static_cast<int>(f)]);
            else if (key.rfind("plots_", 0) == 0 && farmFromName(key.substr(6), f))
                ok = parsePlots(value, a.plots[static_cast<int>(f)]);
            else
                return fail("unknown key '" + key + "'");
        }
        if (!ok) return fail("bad value for '" + key + "'");
    }
    // The views point into the names held by w.accounts, so that list must not change while the
    // set is in use. This check needs all accounts, so it runs after the last line and its message
    // has no line number.
    std::unordered_set<std::string_view> names;
    for (const AccountSetup& a : w.accounts)
        if (!names.insert(a.name).second) {
            error = "account '" + a.name + "' appears twice";
            return false;
        }
    world = std::move(w);
    return true;
}

bool loadWorldFile(const std::string& file, World& world, std::string& error) {
    // Binary mode passes the bytes on unchanged; parseWorld deals with the line ends and the byte
    // order mark.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot open " + file;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!parseWorld(text.str(), world, error)) {
        error = file + ": " + error;
        return false;
    }
    return true;
}

// Writes values under the keys parseWorld knows. A field without a key, such as a farm's
// directory, is not written and comes from defaultWorld when the text is read again.
std::string formatWorld(const World& w) {
    std::ostringstream o;
    o << "# Tavrel game simulator world (UTF-8)\n\n[game]\n"
      << "seed = " << w.seed << "\ntime_scale = " << numberText(w.timeScale) << "\ntalk_min_gap_ms = " << w.talkMinGapMs
      << "\nsession_timeout_minutes = " << w.sessionTimeoutMinutes
      << "\none_session_per_account = " << (w.oneSessionPerAccount ? 1 : 0)
      << "\ncoins_per_gold_card = " << w.coinsPerGoldCard << "\nmarket_form_id = " << w.marketFormId
      << "\ncoin_claim_gold = " << w.coinClaimGold << "\nsalary_gold = " << w.salaryGold << "\n\n[rooms]\n";
    for (const Room& r : w.rooms) o << r.sn << " = " << r.name << "\n";
    for (int k = 0; k < kFarmCount; ++k) {
        const FarmRules& r = w.farms[k];
        // Uses the name farmFromName accepts, not the farm's directory.
        o << "\n[farm " << farmName(static_cast<Farm>(k)) << "]\ntypes = ";
        for (std::size_t i = 0; i < r.types.size(); ++i) o << (i ? ", " : "") << r.types[i];
        o << "\nplots = " << r.plots << "\ngrowth_per_minute = " << numberText(r.growthPerMinute)
          << "\ncare_every_minutes = " << r.careEveryMinutes << "\nstart_seeds = " << r.startSeeds
          << "\nseed_price = " << r.seedPrice << "\nexchange_seeds = " << r.exchangeSeeds
          << "\nharvest_gold = " << r.harvestGold << "\nrefresh_every = " << r.refreshEvery << "\n";
    }
    for (const WorkRules& wr : w.work)
        o << "\n[work " << wr.directory << "]\nproduct = " << wr.product << "\nper_post = " << wr.perPost << "\n";
    for (const CardRule& c : w.cards) {
        o << "\n[card " << c.name << "]\nprice = " << c.price << "\neffect = ";
        // The word order follows parseEffect: the farm comes before the amount, and gold has no
        // farm.
        switch (c.effect) {
        case CardEffect::None: o << "none"; break;
        case CardEffect::Gold: o << "gold " << c.amount; break;
        case CardEffect::Seeds: o << "seeds " << farmName(c.farm) << " " << c.amount; break;
        case CardEffect::Grow: o << "grow " << farmName(c.farm) << " " << c.amount; break;
        }
        o << "\n";
    }
    for (const ItemRule& i : w.items) o << "\n[item " << i.name << "]\npawn_value = " << i.pawnValue << "\n";
    for (const AccountSetup& a : w.accounts) {
        o << "\n[account " << a.name << "]\npassword = " << a.password << "\ngold = " << a.gold
          << "\ngold_cards = " << a.goldCards << "\nroom = " << a.room << "\nitems = " << countsText(a.items)
          << "\ncards = " << countsText(a.cards) << "\n";
        for (int k = 0; k < kFarmCount; ++k) {
            const char* f = farmName(static_cast<Farm>(k));
            // A negative count is left out, so on reading the account keeps the value AccountSetup
            // starts with. A count of 0 is written.
            if (a.seeds[k] >= 0) o << "seeds_" << f << " = " << a.seeds[k] << "\n";
            if (a.plots[k].empty()) continue;
            o << "plots_" << f << " = ";
            for (std::size_t i = 0; i < a.plots[k].size(); ++i) {
                const PlotSetup& p = a.plots[k][i];
                // Care is written even when it is 0, so each plot has all four numbers, for
                // example "1:60:1:0".
                o << (i ? ", " : "") << p.position << ":" << p.ripeness << ":" << p.type << ":" << p.care;
            }
            o << "\n";
        }
    }
    return o.str();
}

}  // namespace tavrel::sim
