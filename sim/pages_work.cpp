// The four work folders (work/ice, work/mine, work/famu, work/tie): an entry page, show.asp with
// the work form and a link to the record page, the record page (jl.asp) and the work post that
// answers with the produce total ("总数").
#include "game.h"

namespace tavrel::sim {
namespace {

// Indexed by work kind, so the order must match world_.work as defaultWorld fills it: ice, mine,
// famu, tie.
const char* const kVerb[kWorkCount] = {"采冰", "采矿", "伐木", "炼铁"};

}  // namespace

// Finds the folder by comparing the lowered route with each directory. The closing slash is part
// of the match, so "work/ice/" does not also catch a longer folder name that begins with "ice".
int Game::workKind(const Page& page) const {
    for (int k = 0; k < kWorkCount; ++k)
        if (page.target.routeKey.rfind("work/" + asciiLower(world_.work[k].directory) + "/", 0) == 0) return k;
    // A route that matches no folder counts as kind 0, which keeps the result a valid index for
    // kVerb and world_.work.
    return 0;
}

namespace {

// The post page's name as the game writes it (the mine folder's is in capitals).
std::string postPage(const WorkRules& w) {
    // A name set in the rules wins over the built one. Otherwise "ice" gives "icejl.asp" and
    // "mine" gives "MINEjl.asp".
    if (!w.postPage.empty()) return w.postPage;
    std::string dir = w.directory;
    if (dir == "mine") dir = "MINE";
    return dir + "jl.asp";
}

std::string recordPage(const WorkRules& w) { return w.recordPage.empty() ? "jl.asp" : w.recordPage; }

}  // namespace

// Like workPostPath, this has no leading slash, as in Target::path.
std::string Game::workRecordPath(int kind) const {
    const WorkRules& w = world_.work[static_cast<std::size_t>(kind)];
    return "work/" + w.directory + "/" + recordPage(w);
}

// Keeps the capitals from postPage ("work/mine/MINEjl.asp"), so it has to be lowered before it is
// compared with a routeKey.
std::string Game::workPostPath(int kind) const {
    const WorkRules& w = world_.work[static_cast<std::size_t>(kind)];
    return "work/" + w.directory + "/" + postPage(w);
}

HttpResponse Game::workEntry(Page& page) {
    if (!page.account) return notLoggedIn(page);
    int k = workKind(page);
    return html(page, std::string("<html><head><title>") + kVerb[k] + "</title></head><body>\r\n<p>欢迎来到" +
                          kVerb[k] + "场。</p>\r\n<a href=\"show.asp\">开始" + kVerb[k] + "</a>\r\n</body></html>\r\n");
}

HttpResponse Game::workShow(Page& page) {
    if (!page.account) return notLoggedIn(page);
    int k = workKind(page);
    const WorkRules& w = world_.work[k];
    // The form action and the record link are bare page names, which the browser resolves inside
    // the current work folder.
    return html(page, std::string("<html><head><title>") + kVerb[k] +
                          "</title></head><body>\r\n"
                          "<form name=\"form1\" method=\"post\" action=\"" +
                          postPage(w) +
                          "\">\r\n"
                          "<input type=\"hidden\" name=\"fmsl\" value=\"0\">\r\n"
                          "<input type=\"submit\" value=\"开始" +
                          kVerb[k] +
                          "\"></form>\r\n"
                          "<a href='" +
                          recordPage(w) + "'>" + kVerb[k] + "记录</a>\r\n</body></html>\r\n");
}

HttpResponse Game::workRecord(Page& page) {
    if (!page.account) return notLoggedIn(page);
    int k = workKind(page);
    // The refresh form posts to the record page itself and not to the work post, so refreshing
    // shows the total without adding to it.
    return html(page, std::string("<html><head><title>") + kVerb[k] +
                          "记录</title></head><body>\r\n"
                          "<form name=\"form1\" method=\"post\" action=\"" +
                          recordPage(world_.work[k]) +
                          "\">\r\n"
                          "<input type=\"submit\" value=\"刷新\"></form>\r\n<p>你已经" +
                          kVerb[k] + "得到" + world_.work[k].product + std::to_string(page.account->work[k]) +
                          "。</p>\r\n</body></html>\r\n");
}

HttpResponse Game::workPost(Page& page) {
    if (!page.account) return notLoggedIn(page);
    int k = workKind(page);
    const WorkRules& w = world_.work[k];
    // Added before the page is built, so the total includes this post: with 2 per post, an account
    // holding 6 reads 8. The amount comes from the rules; the submitted form fields are not read.
    page.account->work[k] += w.perPost;
    return html(page, std::string("<html><head><title>") + kVerb[k] + "</title></head><body>\r\n<p>" +
                          page.account->name + "辛苦" + kVerb[k] + "，得到" + w.product + std::to_string(w.perPost) +
                          "。</p>\r\n<p>" + w.product + "总数：" + std::to_string(page.account->work[k]) +
                          "</p>\r\n</body></html>\r\n");
}

}  // namespace tavrel::sim
