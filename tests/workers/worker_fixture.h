#pragma once
// The engine fixture with the job pages of the simulated game configured.
#include "engine/engine_fixture.h"

namespace tavrel::test {

class WorkerTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        CParameter& p = root.parameter;
        p.icePage = u"http://game.example.com/work/ice/icemain.asp";
        p.minePage = u"http://game.example.com/work/mine/minemain.asp";
        p.woodPage = u"http://game.example.com/work/famu/famumain.asp";
        p.ironPage = u"http://game.example.com/work/tie/tiemain.asp";
        CFlowerPig& f = root.flowerPig;
        f.gardenPage = u"http://game.example.com/garden/hua.asp";
        f.pigFarmPage = u"http://game.example.com/pig/hua.asp";
        f.herbFarmPage = u"http://game.example.com/ctyc/hua.asp";
        f.cardShopPage = u"http://game.example.com/hcjs/card/card.asp";
        f.pawnPage = u"http://game.example.com/hcjs/jhjs/dan.asp";
        f.exchangePage = u"http://game.example.com/jhsc/index.asp";
        f.seedCardName = u"种子卡";
        f.pigletCardName = u"猪崽卡";
    }

    // Account "heroNN" of the simulated world with its password.
    CAcc& addHero(int n, std::vector<int> taskIds) {
        const std::u16string nn = (n < 10 ? u"0" : u"") + fromUtf8(std::to_string(n));
        return addAccount(u"hero" + nn, u"pass" + nn, u"", std::move(taskIds));
    }

    // The pages the run's discovery published (empty pages when none were).
    DiscoveredPages discovered() {
        const auto pages = run().discovered();
        return pages ? *pages : DiscoveredPages{};
    }
};

}  // namespace tavrel::test
