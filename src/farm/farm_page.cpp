/*
 * Extracts the seed count and the plot entries from a farm page's text by matching the script
 * calls embedded in it. The pass uses the four-number plot form for its first scan and the
 * three-number form when replanting. Numbers stay as text in the entries, so the pass can put a
 * position back into a request as the page wrote it.
 */
#include "farm/farm_page.h"

#include "settings/records.h"
#include "text/pattern.h"

namespace tavrel {
namespace {

const Pattern& seedsPattern() {
    static const Pattern p(u"parent.gs\\({[0-9]+}\\)");
    return p;
}
const Pattern& plotPattern(bool withCare) {
    static const Pattern full(u"parent.go\\({[0-9]+},{[0-9]+},{[0-9]+},{[0-9]+}");
    // There is no closing parenthesis, so this form also matches the first three numbers of a
    // four-number call.
    static const Pattern shortForm(u"parent.go\\({[0-9]+},{[0-9]+},{[0-9]+}");
    return withCare ? full : shortForm;
}

std::u16string groupText(const std::u16string& text, const MatchGroup& g) {
    if (!g.matched()) return {};
    return text.substr(static_cast<std::size_t>(g.start), static_cast<std::size_t>(g.end - g.start));
}

}  // namespace

std::optional<int> farmSeeds(const std::u16string& answer) {
    bool found = false;
    const std::u16string text = seedsPattern().find(answer, 0, 0, &found);
    // A page without the call is kept apart from one reporting 0 seeds: the pass treats the former
    // as a failed read.
    if (!found) return std::nullopt;
    return lenientInt(text);
}

std::vector<PlotEntry> farmPlots(const std::u16string& answer, int plotCount, bool withCare) {
    std::vector<PlotEntry> plots;
    const Pattern& pattern = plotPattern(withCare);
    std::vector<MatchGroup> groups;
    std::size_t from = 0;
    while (from <= answer.size() && pattern.match(answer, groups, from)) {
        PlotEntry e{.position = groupText(answer, groups[0]),
                    .ripeness = groupText(answer, groups[1]),
                    .type = groupText(answer, groups[2]),
                    .care = withCare ? groupText(answer, groups[3]) : std::u16string()};
        // The entry at plotCount is itself left out: with plotCount 9, positions 0 to 8 are kept
        // and 9 ends the scan.
        if (lenientInt(e.position) == plotCount) break;
        plots.push_back(std::move(e));
        // Both forms end with their last number, so that group's end is the match's end.
        const auto end = static_cast<std::size_t>(groups.back().end);
        // The search position must grow on each round, or the loop would find the same match
        // forever.
        from = end > from ? end : from + 1;
    }
    return plots;
}

}  // namespace tavrel
