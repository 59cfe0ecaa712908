// tavrel-demo-settings DIR [--host HOST] [--port PORT]: writes DIR/TavrelData.jh with settings
// for the game simulator's built-in world: its accounts and passwords, a room each, an after-login
// chat line, the simulator's page addresses under http://HOST/ (default game.example.com), a few
// jobs, and a browser path whose browser finds HOST at the simulator on 127.0.0.1:PORT.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/command_line.h"
#include "settings/records.h"
#include "sim/world.h"
#include "support/utf.h"

namespace {

constexpr const char* kUsage = "usage: tavrel-demo-settings DIR [--host HOST] [--port PORT]\n";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// A word of the browser path as the hand-over splits it back: single quotes around anything but
// plain characters, a quote itself outside them.
std::string quoteWord(std::string_view word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                            "0123456789-_./:=,+@%") == std::string_view::npos;
    if (plain) return std::string(word);
    std::string quoted = "'";
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The installed Chromium-family browser (chromium when none is), told to find the game host at
// the simulator: the engine reaches it through TAVREL_CONNECT_TO, which a browser does not read.
// Chromium refuses to run as root with its sandbox on.
std::string browserPath(const std::string& host, const std::string& port) {
    const std::optional<std::vector<std::string>> found = tavrel::browserCommand("");
    std::vector<std::string> words = {found ? found->front() : std::string("chromium")};
    if (!port.empty()) words.push_back("--host-resolver-rules=MAP " + host + " 127.0.0.1:" + port);
    if (::geteuid() == 0) words.push_back("--no-sandbox");
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + quoteWord(w);
    return text;
}

bool validPort(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const int port = std::stoi(std::string(text));
    return port > 0 && port < 65536;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir;
    std::string host = "game.example.com";
    std::string port;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--host" && i + 1 < argc)
            host = argv[++i];
        else if (arg == "--port" && i + 1 < argc && validPort(argv[i + 1]))
            port = argv[++i];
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
    p.browserPath = fromUtf8(browserPath(host, port));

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
