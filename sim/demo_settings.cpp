// tavrel-demo-settings DIR [--host HOST]: writes DIR/TavrelData.jh with settings for the game
// simulator's built-in world: its accounts and passwords, a room each, an after-login chat line,
// the simulator's page addresses under http://HOST/ (default game.example.com), and a few jobs.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "settings/records.h"
#include "sim/world.h"
#include "support/utf.h"

namespace {

constexpr const char* kUsage = "usage: tavrel-demo-settings DIR [--host HOST]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir;
    std::string host = "game.example.com";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--host" && i + 1 < argc)
            host = argv[++i];
        else if (!arg.starts_with("-") && dir.empty())
            dir = argv[i];
        else
            return usage();
    }
    if (dir.empty()) return usage();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    using tavrel::fromUtf8;
    const std::u16string site = u"http://" + fromUtf8(host) + u"/";
    tavrel::CTavrelData root;
    root.settingsFolder = dir;

    tavrel::CParameter& p = root.parameter;
    p.loginPage = site;
    p.chatRoomPage = site + u"chat/jhlt.asp";
    p.selfRescuePage = site + u"yamen/closeok.asp";
    p.revivePage = site + u"yamen/fuhuook.asp";
    p.salaryPage = site + u"jhmp/moneyok.asp";
    p.salaryEnabled = 1;
    p.afterLoginCommandEnabled = 1;
    p.afterLoginCommand = u"大家好，我来挂机了！";
    p.icePage = site + u"work/ice/icemain.asp";
    p.minePage = site + u"work/mine/minemain.asp";
    p.woodPage = site + u"work/famu/famumain.asp";
    p.ironPage = site + u"work/tie/tiemain.asp";

    tavrel::CFlowerPig& f = root.flowerPig;
    f.gardenPage = site + u"garden/hua.asp";
    f.pigFarmPage = site + u"pig/hua.asp";
    f.herbFarmPage = site + u"ctyc/hua.asp";
    f.plotCount = u"25";
    f.checkInterval = u"10";
    f.cardShopPage = site + u"hcjs/card/card.asp";
    f.pawnPage = site + u"hcjs/jhjs/dan.asp";
    f.exchangePage = site + u"jhsc/index.asp";

    root.proxySetting.accountsPerIp = u"5";

    const tavrel::sim::World world = tavrel::sim::defaultWorld();
    // One job per account in turn: the work jobs and the three farms.
    const int jobs[] = {0, 1, 2, 3, 4, 5, 6};
    for (std::size_t i = 0; i < world.accounts.size(); ++i) {
        const auto& setup = world.accounts[i];
        tavrel::CAcc account;
        account.name = fromUtf8(setup.name);
        account.password = fromUtf8(setup.password);
        if (!world.rooms.empty()) account.room = fromUtf8(world.rooms[i % world.rooms.size()].name);
        account.taskIds = {jobs[i % std::size(jobs)]};
        account.summary = tavrel::buildSummary(account, root.tasks);
        root.accounts.push_back(account);
    }
    if (const tavrel::SettingsSave saved = root.saveSettings(); !saved.ok) {
        std::fprintf(stderr, "tavrel-demo-settings: could not write %s: %s\n", root.settingsFile().c_str(),
                     saved.reason.c_str());
        return 1;
    }
    std::printf("%s\n", root.settingsFile().c_str());
    return 0;
}
