// The three farms (garden, pig farm, herb farm), each in its folder: the farm page (hua.asp)
// with the names array, the action form and the buy link; the action page (huaok.asp?username=)
// answering actid/flowerid posts with parent.gs and one parent.go per plot; the seed purchase.
#include "game.h"

namespace tavrel::sim {
namespace {

// Serves the three farms with one set of handlers: farmKind turns the URL's folder into an index,
// and that index selects the rules, the wording and the account's farm state. farmEntry sends the
// outer page, whose hidden iframe loads the action page. farmAction applies at most one action and
// answers with farmScript, whose parent.gs and parent.go calls hand the new seed count and plots
// to the outer page. Seeds from buySeeds, refreshing and exchanging are used up by planting.
struct FarmWords {
    const char* title;
    const char* seed;
    // Measure word between a count and the seed word, as in 一颗种子.
    const char* unit;
    // The care action with number n uses entry n - 1.
    const char* care[4];
};

// Row order must match the Farm values and world_.farms, since the same index is used for all of
// them.
const FarmWords kWords[kFarmCount] = {
    {"花园", "种子", "颗", {"浇水", "施肥", "除草", "捉虫"}},
    {"猪场", "猪崽", "只", {"喂食", "清扫", "洗澡", "治病"}},
    {"药场", "药种", "颗", {"浇水", "施肥", "除草", "捉虫"}},
};

// Value of flowerid that turns action 6 from an exchange into a refresh. It is tested before the
// exchange, so it isn't looked up as a plot there.
constexpr int kRefreshPosition = 9999;

}  // namespace

int Game::farmKind(const Page& page) const {
    // rfind from position 0 is a "starts with" test. The added slash keeps a folder "a" from
    // matching "ab/hua.asp". Only the folder is lowered here, so routeKey has to be in lower case
    // already. A path under none of the folders counts as farm 0.
    for (int k = 0; k < kFarmCount; ++k)
        if (page.target.routeKey.rfind(asciiLower(world_.farms[k].directory) + "/", 0) == 0) return k;
    return 0;
}

HttpResponse Game::farmEntry(Page& page) {
    if (!page.account) return notLoggedIn(page);
    int k = farmKind(page);
    const FarmRules& rules = world_.farms[k];
    const FarmWords& words = kWords[k];
    std::string names;
    // The position in this array is the type number that parent.go passes as its third argument,
    // so the order must stay that of rules.types. Two types give "x","y", and none gives an empty
    // array.
    for (std::size_t i = 0; i < rules.types.size(); ++i) names += (i ? ",\"" : "\"") + rules.types[i] + "\"";
    // The herb farm's page gets no buy link.
    std::string buy =
        static_cast<Farm>(k) == Farm::HerbFarm
            ? std::string{}
            : std::string("<a href=\"javascript:buyzz('") + rules.buyPage + "')\">购买" + words.seed + "</a>\r\n";
    const std::string& name = page.account->name;
    // Both hidden fields start at -1, which farmAction takes as "no action". The iframe's first
    // load sends no fields at all and has the same effect, so opening the page only fetches the
    // current state.
    return html(page,
                std::string("<html><head><title>") + words.title +
                    "</title>\r\n<script>\r\n"
                    "var chua=new Array(" +
                    names +
                    ");\r\n"
                    "function gs(n){document.getElementById('zz').innerHTML=n;}\r\n"
                    "function go(w,c,t,h){document.getElementById('p'+w).innerHTML=(c==0?'空地':chua[t]+c+'%');}\r\n"
                    "function buyzz(u){var n=prompt('购买数量','1');if(n)location.href=u+'?sl='+n;}\r\n"
                    "</script></head><body>\r\n<p>" +
                    name + "的" + words.title + "，" + words.seed +
                    "：<span id=\"zz\"></span></p>\r\n"
                    "<form name=\"form1\" method=\"post\" action=" +
                    rules.actionPage + "?username=" + name +
                    " target=\"hide\">\r\n"
                    "<input type=\"hidden\" name=\"actid\" value=\"-1\"><input type=\"hidden\" name=\"flowerid\" "
                    "value=\"-1\">\r\n"
                    "</form>\r\n" +
                    buy + "<iframe name=\"hide\" src=\"" + rules.actionPage + "?username=" + name +
                    "\" width=\"0\" height=\"0\"></iframe>\r\n"
                    "</body></html>\r\n");
}

// Writes the seed count, then one call for each plot with position, ripeness, type and care.
// Ripeness is worked out for `now`, and at 0 type and care are sent as 0 too: plot 2 gives
// parent.go(2,0,0,0) when empty and, say, parent.go(2,40,1,3) while growing.
std::string Game::farmScript(Account& a, Farm farm, std::int64_t now) {
    FarmState& f = a.farms[static_cast<int>(farm)];
    std::string s = "parent.gs(" + std::to_string(f.seeds) + ");\r\n";
    for (std::size_t i = 0; i < f.plots.size(); ++i) {
        const Plot& p = f.plots[i];
        int r = ripeness(p, now, farm);
        s += "parent.go(" + std::to_string(i) + "," + std::to_string(r) + "," + std::to_string(r ? p.type : 0) + "," +
             std::to_string(r ? p.care : 0) + ");\r\n";
    }
    return s;
}

HttpResponse Game::farmAction(Page& page) {
    if (!page.account) return notLoggedIn(page);
    Farm farm = static_cast<Farm>(farmKind(page));
    const FarmRules& rules = world_.farms[static_cast<int>(farm)];
    const FarmWords& words = kWords[static_cast<int>(farm)];
    std::string owner = formValue(page.target.query, "username");
    // The query may name another user. That farm is then shown, but the ownership check below
    // refuses every action on it.
    Account* a = owner.empty() ? page.account : find(owner);
    if (!a) return html(page, "<html><body><p>没有这个用户。</p></body></html>\r\n");
    FarmState& f = a->farms[static_cast<int>(farm)];
    // Brings the care needs up to page.now first, so that the action is judged by, and the reply
    // shows, the same state.
    for (Plot& p : f.plots) updateCare(p, page.now, farm);

    int actid = hasField(page.form, "actid") ? static_cast<int>(lenientNumber(formValue(page.form, "actid"))) : -1;
    long long id = hasField(page.form, "flowerid") ? lenientNumber(formValue(page.form, "flowerid")) : -1;
    // A position outside the plots gives a null pointer and, below, ripeness 0. The branches that
    // touch a plot test the pointer first.
    Plot* plot =
        id >= 0 && id < static_cast<long long>(f.plots.size()) ? &f.plots[static_cast<std::size_t>(id)] : nullptr;
    int r = plot ? ripeness(*plot, page.now, farm) : 0;
    std::string where = "位置" + std::to_string(id);
    std::string msg;
    if (actid == -1) {
    } else if (a != page.account) {
        msg = std::string("这不是你的") + words.title + "。";
    } else if (actid >= 1 && actid <= 4) {
        // Care counts only on a growing plot that needs exactly this kind; anything else changes
        // nothing. With care 3, action 3 clears it and the reply uses words.care[2].
        if (plot && r > 0 && plot->care == actid) {
            plot->care = 0;
            msg = "你给" + where + words.care[actid - 1] + "了。";
        } else {
            msg = where + "不需要" + words.care[actid - 1] + "。";
        }
    } else if (actid == 5) {
        if (plot && r >= 100) {
            // The name is copied before plant() resets the plot. A type number outside the list
            // gets a general word for crop, and the item is stored under that.
            std::string type = plot->type >= 0 && plot->type < static_cast<int>(rules.types.size())
                                   ? rules.types[static_cast<std::size_t>(plot->type)]
                                   : "作物";
            ++a->items[type];
            a->gold += rules.harvestGold;
            plant(*plot, farm, 0, 0, page.now);
            msg = "你收获了" + type + "，得到" + std::to_string(rules.harvestGold) + "两金币。";
        } else {
            msg = where + "还没有成熟。";
        }
    } else if (actid == 6 && id == kRefreshPosition) {
        ++f.refreshes;
        // With refreshEvery 5 the 5th, 10th and 15th refresh bring a seed. A value of 0 or less
        // turns the reward off and also keeps the remainder from dividing by zero.
        if (rules.refreshEvery > 0 && f.refreshes % rules.refreshEvery == 0) {
            ++f.seeds;
            msg = std::string("你刷到了一") + words.unit + words.seed + "。";
        } else {
            msg = "什么也没有刷到。";
        }
    } else if (actid == 6) {
        // Needs a ripe plot just as the harvest does, but pays in seeds instead of an item and
        // gold.
        if (plot && r >= 100) {
            f.seeds += rules.exchangeSeeds;
            plant(*plot, farm, 0, 0, page.now);
            msg = "你兑换了" + std::to_string(rules.exchangeSeeds) + words.unit + words.seed + "。";
        } else {
            msg = where + "还没有成熟，不能兑换。";
        }
    } else if (actid == 7) {
        if (!plot) {
            msg = "位置错误。";
        } else if (f.plantingBlocked) {
            msg = "现在不能种植。";
        } else if (f.seeds <= 0) {
            msg = std::string("你没有") + words.seed + "了。";
        } else if (r >= 100) {
            msg = where + "已经成熟，请先收获。";
        } else {
            --f.seeds;
            int type = 0;
            // Queued types go first, one for each planting, so the outcome is known while the
            // queue lasts. After that the type is drawn at random. Both bounds of the distribution
            // are inclusive, hence the - 1, and an empty list must skip it, as the upper bound
            // would fall below the lower; type 0 is used then.
            if (!f.plantQueue.empty()) {
                type = f.plantQueue.front();
                f.plantQueue.pop_front();
            } else if (!rules.types.empty()) {
                type = std::uniform_int_distribution<int>(0, static_cast<int>(rules.types.size()) - 1)(rng_);
            }
            // Passes 1 where harvest and exchange pass 0 to clear the plot; farmScript reports
            // ripeness 0 as empty ground.
            plant(*plot, farm, type, 1, page.now);
            msg = "你在" + where + "放下了一" + words.unit + words.seed + "。";
        }
    } else {
        msg = "未知操作。";
    }
    // The script is built after the action, so the outer page receives the result and not the
    // state before it.
    return html(page, "<html><head><script>\r\n" + farmScript(*a, farm, page.now) + "</script></head><body>\r\n<p>" +
                          msg + "</p>\r\n</body></html>\r\n");
}

HttpResponse Game::buySeeds(Page& page) {
    if (!page.account) return notLoggedIn(page);
    int k = farmKind(page);
    const FarmWords& words = kWords[k];
    Account& a = *page.account;
    long long n = lenientNumber(formValue(page.target.query, "sl"));
    long long cost = n * world_.farms[k].seedPrice;
    std::string msg;
    if (n <= 0 || n > 10'000) {
        msg = "购买数量错误。";
    } else if (a.gold < cost) {
        msg = "你的金币不够。";
    } else {
        // Number and balance have been checked, so the cost is at most the gold at hand: 3 seeds
        // at 20 take 60, and 100 gold becomes 40.
        a.gold -= static_cast<int>(cost);
        a.farms[k].seeds += static_cast<int>(n);
        msg = "你花了" + std::to_string(cost) + "两金币，购买了" + std::to_string(n) + words.unit + words.seed + "。";
    }
    return html(page, "<html><head><title>购买</title></head><body>\r\n<p>" + msg + "</p>\r\n</body></html>\r\n");
}

}  // namespace tavrel::sim
