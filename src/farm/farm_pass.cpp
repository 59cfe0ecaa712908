#include "farm/farm_pass.h"

#include <optional>
#include <string>
#include <vector>

#include "engine/pass_context.h"
#include "engine/pass_log.h"
#include "farm/buy_plan.h"
#include "farm/farm_page.h"
#include "farm/farm_request.h"
#include "farm/shop.h"

namespace tavrel {
namespace {

struct Harvest {
    std::u16string position;
    bool exchange = false;
};

class FarmPass {
public:
    FarmPass(const PassContext& pass, std::size_t account, FarmKind kind)
        : pass_(pass),
          step_(pass.account(account)),
          setup_(farmSetup(kind, pass.run(), account, pass.run().discovered())),
          farm_(pass, step_, farmPagePath(*setup_.actionPath, step_.name())),
          plotCount_(pass.settings().plotCount),
          plotReport_(setup_.category + u"异常") {}

    Task<void> run() {
        // Without a discovered farm page there is nothing to act on: no request at all (the
        // scheduler says so in the row).
        if (setup_.actionPath->empty()) co_return;
        const bool scanned = co_await readAndScan();
        if (scanned) {
            reportLines();
            if (finishesEarly()) {
                finish();
                co_return;
            }
            co_await harvest();
            const CFlowerPig& settings = pass_.settings().flowerPig;
            if (settings.pawnEnabled != 0 && pass_.current()) co_await pawnListedItems(pass_, step_, log_);
            if (settings.buySeeds != 0 && setup_.kind != FarmKind::HerbFarm && settings.harvestMode != 2 &&
                pass_.current())
                co_await buyForPass(pass_, step_, setup_, seedCount_, freeCount_, log_);
            writeLog();
            co_await plant(plantList_);
            if (setup_.customLayout) co_await replant();
            if (settings.useCards != 0 && setup_.kind != FarmKind::HerbFarm && pass_.current())
                co_await useCardsByChat(pass_, step_, setup_.growCardName, setup_.growCardCount);
        }
        co_await end();
    }

private:
    // Reads the farm page: its seeds and its plots, sending the care actions the plots ask for.
    Task<bool> readAndScan() {
        const auto page = co_await farm_.read();
        if (!page) co_return false;
        const auto seeds = farmSeeds(*page);
        if (!seeds) co_return false;
        pageRead_ = true;
        seedCount_ = *seeds;
        pageSeeds_ = *seeds;
        allEmpty_ = true;
        plotReport_.clear();
        for (const PlotEntry& plot : farmPlots(*page, plotCount_, true)) {
            if (!pass_.current()) co_return false;
            co_await scanPlot(plot);
        }
        co_return pass_.current();
    }

    Task<void> scanPlot(const PlotEntry& plot) {
        const int ripeness = lenientInt(plot.ripeness);
        if (ripeness == 0) {
            ++freeCount_;
            plantList_.push_back(plot.position);
            plotReport_ += u"位置" + plot.position + u":空," + plot.ripeness + u"成熟度｜";
        } else {
            allEmpty_ = false;
            bool named = false;
            const std::u16string name = typeName(plot.type, &named);
            plotReport_ += u"位置" + plot.position + u":" + name + u"," + plot.ripeness + u"成熟度｜";
            if (ripeness > 99) {
                ++freeCount_;
                plantList_.push_back(plot.position);
                harvestList_.push_back({plot.position, named && isExchangeType(name)});
            } else {
                allRipe_ = false;
            }
        }
        const int care = lenientInt(plot.care);
        if (care >= 1 && care <= 4) co_await farm_.act(u"actid=" + plot.care + u"&flowerid=" + plot.position);
    }

    // The kind's name of a type number; the number itself when the list has no such entry.
    std::u16string typeName(const std::u16string& number, bool* named) const {
        const int type = lenientInt(number);
        const TextList& names = *setup_.typeNames;
        *named = type >= 0 && static_cast<std::size_t>(type) < names.size();
        return *named ? names[static_cast<std::size_t>(type)] : number;
    }

    bool isExchangeType(const std::u16string& name) const {
        for (const Text& t : pass_.settings().flowerPig.exchangeTypes)
            if (t == name) return true;
        return false;
    }

    // The two report lines of the pass log: the plots, then the seeds and free plots.
    void reportLines() {
        log_.add(step_.name(), setup_.category + u":", plotReport_);
        log_.add(step_.name(), setup_.category + u":",
                 u"当前种子数:" + numberText(seedCount_) + u"｜当前空地数:" + numberText(freeCount_) + u"\r\n");
    }

    // Whether the harvest mode ends the pass here: 统一收获 waits until every occupied plot is ripe,
    // 不收获 leaves occupied farms alone.
    bool finishesEarly() const {
        const int mode = pass_.settings().flowerPig.harvestMode;
        return (mode == 1 && !allRipe_) || (mode == 2 && !allEmpty_);
    }

    // Harvests (or exchanges for seeds) every ripe plot; each request is tried at most four times.
    Task<void> harvest() {
        for (const Harvest& h : harvestList_) {
            if (h.exchange) {
                co_await exchange(h.position);
                continue;
            }
            for (int attempt = 0; attempt < 4 && pass_.current(); ++attempt) {
                const bool sent = co_await farm_.act(u"actid=5&flowerid=" + h.position);
                if (sent) break;
            }
        }
    }

    // An exchange counts its three seeds only when the game took it: its answer shows more
    // seeds than the page did before. A failed or refused exchange leaves the count alone, so
    // the purchase does not leave plots empty for seeds that never came.
    Task<void> exchange(const std::u16string& position) {
        for (int attempt = 0; attempt < 4 && pass_.current(); ++attempt) {
            const auto answer = co_await farm_.actAndRead(u"actid=6&flowerid=" + position);
            if (!answer) continue;
            const auto seeds = farmSeeds(*answer);
            if (seeds && *seeds > pageSeeds_) seedCount_ += 3;
            if (seeds) pageSeeds_ = *seeds;
            co_return;
        }
    }

    // Plants the positions, each request tried at most four times; true when every plant
    // request failed.
    Task<bool> plant(const std::vector<std::u16string>& positions) {
        bool anySent = false;
        for (const std::u16string& position : positions) {
            for (int attempt = 0; attempt < 4 && pass_.current(); ++attempt) {
                const bool sent = co_await farm_.act(u"actid=7&flowerid=" + position);
                if (sent) {
                    anySent = true;
                    break;
                }
            }
        }
        co_return !positions.empty() && !anySent;
    }

    // Custom layout: plant again until every young plot carries the layout's type. Ends when the seeds
    // run out, nothing is left to plant, a round changed no seed count, a round's plant requests
    // all failed, the run ends, or after kMaxReplantRounds rounds.
    Task<void> replant() {
        int readRetries = 0;
        std::optional<int> previousSeeds;
        for (int round = 0; round < kMaxReplantRounds && pass_.current(); ++round) {
            std::vector<std::u16string> positions;
            const auto page = co_await farm_.read();
            const auto seeds = page ? farmSeeds(*page) : std::nullopt;
            if (!seeds) {
                if (readRetries >= 3 || !pass_.current()) co_return;
                ++readRetries;
                const std::vector<std::u16string> probe{std::u16string(u"9999")};
                co_await plant(probe);
                continue;
            }
            readRetries = 0;
            if (*seeds == 0 || (previousSeeds && *previousSeeds == *seeds)) co_return;
            previousSeeds = seeds;
            for (const PlotEntry& plot : farmPlots(*page, plotCount_, false))
                if (needsPlanting(plot)) positions.push_back(plot.position);
            if (positions.empty()) co_return;
            const bool allFailed = co_await plant(positions);
            if (allFailed) co_return;
        }
    }

    bool needsPlanting(const PlotEntry& plot) const {
        const int position = lenientInt(plot.position);
        const int wanted = wantedType(position);
        if (wanted >= static_cast<int>(setup_.typeNames->size())) return false;
        const int ripeness = lenientInt(plot.ripeness);
        if (ripeness == 0) return true;
        if (ripeness >= 15) return false;
        return wanted != -1 && lenientInt(plot.type) != wanted;
    }

    // The layout's type for a position: -1 (any) for an empty layout, a missing entry or an entry
    // below -1.
    int wantedType(int position) const {
        const std::vector<int>& layout = *setup_.layout;
        if (layout.empty() || position < 0 || static_cast<std::size_t>(position) >= layout.size()) return -1;
        const int wanted = layout[static_cast<std::size_t>(position)];
        return wanted < -1 ? -1 : wanted;
    }

    // Writes the gathered lines to the kind's log; nothing after the purchase adds a line.
    void writeLog() {
        pass_.log().append(setup_.category, log_.text());
        logWritten_ = true;
    }

    // The end: the last request's gap, then the row's report (none for an ended run, whose
    // gathered lines still reach the log).
    Task<void> end() {
        if (!pass_.current()) {
            if (!logWritten_ && !log_.text().empty()) writeLog();
            co_return;
        }
        co_await pass_.pause(kFarmRequestGap);
        finish();
    }

    // A pass that could not read its page did nothing and says so.
    void finish() {
        const std::u16string cell = setup_.category + (pageRead_ ? u":操作完成" : u":读取农场页面失败");
        if (const auto out = step_.report()) out.lastResult(plotReport_).time().log(cell);
    }

    const PassContext& pass_;
    const AccountStep step_;
    const FarmSetup setup_;
    const FarmRequests farm_;
    const int plotCount_;
    PassLog log_;
    bool pageRead_ = false;
    std::int64_t seedCount_ = 0;
    int pageSeeds_ = 0;  // the seeds the game's latest answer showed
    std::int64_t freeCount_ = 0;
    bool allRipe_ = true;
    bool allEmpty_ = true;
    bool logWritten_ = false;
    std::u16string plotReport_;
    std::vector<Harvest> harvestList_;
    std::vector<std::u16string> plantList_;
};

}  // namespace

Task<void> runFarmPass(EngineContext& context, RunToken token, std::size_t account, FarmKind kind) {
    const PassContext pass(context, std::move(token), "farm-pass");
    FarmPass farm(pass, account, kind);
    co_await farm.run();
}

}  // namespace tavrel
