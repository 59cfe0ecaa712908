#pragma once
// Which rows of the list changed since a given point, for the status endpoint's live view. The
// headless host marks every row whose cells or colour it takes from the engine's feed; each live
// client remembers the point it was last sent and asks for the rows marked after it. Marking
// costs a row's slot, never a queue: however slow a client is, what it waits for is bounded by
// the number of rows.
#include <cstdint>
#include <mutex>
#include <vector>

namespace tavrel {

class ChangedRows {
public:
    // Marks the rows of one batch of changes (duplicates allowed); one point for them all.
    void mark(const std::vector<int>& rows);
    // The latest point (0: nothing marked yet).
    std::uint64_t version() const;
    // Rows marked after `since`, ascending.
    std::vector<int> since(std::uint64_t since) const;

private:
    mutable std::mutex mutex_;
    std::uint64_t version_ = 0;
    std::vector<std::uint64_t> marked_;  // by row: the point of its last mark (0: never)
};

}  // namespace tavrel
