#pragma once
// Helpers for the simulator's own tests: log in, read farm answers.
#include <regex>
#include <string>
#include <vector>

#include "sim/game_simulator.h"
#include "sim/sim_client.h"

namespace tavrel::sim::testing {

// Posts the login form; returns the session cookie "NAME=VALUE" (empty when none came).
inline std::string login(SimClient& client, const std::string& name, const std::string& pass) {
    return client.post("/login.asp", encodeForm({{"name", name}, {"pass", pass}})).cookie();
}

struct FarmAnswer {
    int seeds = -1;
    std::vector<PlotView> plots;
};

inline FarmAnswer parseFarm(const std::string& text) {
    FarmAnswer a;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(parent\.gs\((\d+)\))"))) a.seeds = std::stoi(m[1]);
    std::regex go(R"(parent\.go\((\d+),(\d+),(\d+),(\d+)\))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), go); it != std::sregex_iterator(); ++it)
        a.plots.push_back({std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
    return a;
}

// Posts actid/flowerid to the account's garden (or other farm folder) action page.
inline FarmAnswer farmPost(SimClient& client, const std::string& cookie, const std::string& folder,
                           const std::string& nameGbkTarget, int actid, int flowerid) {
    std::string body = "actid=" + std::to_string(actid) + "&flowerid=" + std::to_string(flowerid);
    return parseFarm(client.post("/" + folder + "/huaok.asp?username=" + nameGbkTarget, body, cookie).text());
}

}  // namespace tavrel::sim::testing
