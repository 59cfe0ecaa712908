#include "headless/headless_host.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/control_ids.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {
namespace {

// A text as the log lines write it: no tab can split the line's fields, no line break can end it
// early or forge another one, and nothing reaches the terminal that it would act on.
std::string field(const std::u16string& text) { return toUtf8(escapeControlCharacters(text)); }

}  // namespace

HeadlessHost::HeadlessHost(std::FILE* out, int rows, std::FILE* err)
    : out_(out), err_(err), rows_(rows), printer_([this] { printLoop(); }) {}

HeadlessHost::~HeadlessHost() {
    attachRows(nullptr);
    waker_.stop();
    printer_.join();
}

void HeadlessHost::attachRows(RowStore* rows) {
    flush();
    std::lock_guard lock(printMutex_);
    if (store_) store_->setListener(nullptr);
    store_ = rows;
    if (store_) store_->setListener(waker_.listener());
}

void HeadlessHost::flush() {
    std::lock_guard lock(printMutex_);
    if (!store_) return;
    const std::vector<RowChange> batch = store_->take();
    std::vector<int> rows;
    for (const RowChange& change : batch)
        if (change.kind == RowChange::Kind::Cell || change.kind == RowChange::Kind::Color) rows.push_back(change.row);
    changed_.mark(rows);
    for (const RowChange& change : batch) print(change);
    if (!batch.empty() && std::fflush(out_) != 0 && outputError_ == 0) outputError_ = errno;
    sayOutputFailure();
}

void HeadlessHost::sayOutputFailure() {
    if (outputError_ == 0) return;
    // The error flag would otherwise stay set: a later line that can be written is written.
    std::clearerr(out_);
    if (!outputFailureSaid_) {
        outputFailureSaid_ = true;
        std::fprintf(err_, "tavrel-headless: the output cannot be written (%s); the runner goes on without it\n",
                     std::strerror(outputError_));
        std::fflush(err_);
    }
    outputError_ = 0;
}

void HeadlessHost::printLoop() {
    // Changes come one at a time from many passes: letting them gather for a moment makes one
    // wake-up and one write per batch, not per change.
    constexpr std::chrono::milliseconds kGather{50};
    while (waker_.wait(true)) {
        waker_.gather(kGather);
        flush();
    }
}

void HeadlessHost::print(const RowChange& change) {
    switch (change.kind) {
    case RowChange::Kind::Cell:
        writeLine("cell\t" + rowText(change.row) + "\t" + std::to_string(change.column) + "\t" + field(change.text));
        return;
    case RowChange::Kind::Color: {
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(change.rgb & 0xFFFFFFu));
        writeLine("color\t" + rowText(change.row) + "\t" + colour);
        return;
    }
    case RowChange::Kind::Message:
        ++messages_;
        writeLine("message\t" + field(change.text));
        return;
    case RowChange::Kind::Enable: return;  // there are no buttons without a window
    }
}

std::string HeadlessHost::rowText(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return std::to_string(row >= 0 && r < rowNumbers_.size() ? rowNumbers_[r] : r);
}

void HeadlessHost::writeLine(const std::string& line) {
    // One call per line: stdio locks per call, so a line never splits around another writer's.
    const std::string whole = line + '\n';
    if (std::fwrite(whole.data(), 1, whole.size(), out_) != whole.size() && outputError_ == 0) outputError_ = errno;
}

}  // namespace tavrel
