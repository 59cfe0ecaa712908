#pragma once
// The runner's host: every change in the engine's row store becomes one UTF-8 line on the output,
// in the order the engine wrote them, tab-separated:
//   cell<TAB>row<TAB>col<TAB>text
//   color<TAB>row<TAB>#rrggbb
//   message<TAB>text
//   status<TAB>address:port     (the status endpoint listens)
// Control characters inside a text (tabs, line breaks, ESC, NUL, bidi overrides and the like) are
// written as the log lines write them ("\t", "\r", "\x1b", "\u202e"). A printing thread of
// the host writes the lines, so an engine thread never waits for the output. An output that cannot
// be written (its reader went away, a full disk) is said once on the error stream; the runner goes
// on, and later lines are tried again.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_host.h"
#include "engine/feed_waker.h"
#include "headless/changed_rows.h"

namespace tavrel {

class HeadlessHost final : public EngineHost {
public:
    HeadlessHost(std::FILE* out, int rows, std::FILE* err = stderr);
    // Prints what still waits, then stops printing.
    ~HeadlessHost() override;
    HeadlessHost(const HeadlessHost&) = delete;
    HeadlessHost& operator=(const HeadlessHost&) = delete;

    void attachRows(RowStore* rows) override;
    int rowCount() const override { return rows_; }

    // Row numbers written on the output: row r is written as rows[r] (a shard shows the places in
    // the whole list); empty: as it is. Set before the engine writes.
    void setRowNumbers(std::vector<std::size_t> rows) { rowNumbers_ = std::move(rows); }

    // Prints on the calling thread everything the store holds now; returns when it is written.
    void flush();
    // Messages printed so far.
    int messagesShown() const { return messages_.load(); }
    // The rows whose cells or colour the host took from the feed (for the status endpoint's live
    // view), marked before they are printed.
    const ChangedRows& changedRows() const { return changed_; }

private:
    void print(const RowChange& change);
    void writeLine(const std::string& line);
    std::string rowText(int row) const;
    void printLoop();
    void sayOutputFailure();

    std::FILE* out_;
    std::FILE* err_;
    int outputError_ = 0;  // errno of a failed write not yet said; guarded by printMutex_
    bool outputFailureSaid_ = false;  // guarded by printMutex_
    std::vector<std::size_t> rowNumbers_;
    int rows_;
    std::atomic<int> messages_{0};
    // Held from taking a batch until it is written, so two printers never swap their order.
    std::mutex printMutex_;
    RowStore* store_ = nullptr;  // guarded by printMutex_
    ChangedRows changed_;
    FeedWaker waker_;
    std::thread printer_;
};

}  // namespace tavrel
