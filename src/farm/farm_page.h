#pragma once
// What a farm page answer says: the seeds in stock (parent.gs) and one entry per plot
// (parent.go), read up to the plot at position `plotCount`.
#include <optional>
#include <string>
#include <vector>

namespace tavrel {

// The number texts of one parent.go call, as the page wrote them.
struct PlotEntry {
    std::u16string position, ripeness, type, care;  // care stays empty in the short form
};

// The parent.gs number, or nothing when the answer has none.
std::optional<int> farmSeeds(const std::u16string& answer);

// The plot entries in page order, stopping at the first whose position equals plotCount.
// withCare: the four-number form of a full scan; otherwise the three-number form of replanting.
std::vector<PlotEntry> farmPlots(const std::u16string& answer, int plotCount, bool withCare);

}  // namespace tavrel
