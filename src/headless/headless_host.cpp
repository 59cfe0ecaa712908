#include "headless/headless_host.h"

#include "engine/control_ids.h"
#include "support/utf.h"

namespace tavrel {
namespace {

std::string field(const std::u16string& text) {
    std::string out = toUtf8(text);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

void HeadlessHost::setCellText(int row, int column, const std::u16string& text) {
    if ((column == ids::kColumnTime || column == ids::kColumnLog) && row >= 0 &&
        static_cast<std::size_t>(row) < views_.size()) {
        std::lock_guard lock(viewsMutex_);
        (column == ids::kColumnTime ? views_[static_cast<std::size_t>(row)].time
                                    : views_[static_cast<std::size_t>(row)].log) = text;
    }
    writeLine("cell\t" + rowText(row) + "\t" + std::to_string(column) + "\t" + field(text));
}

void HeadlessHost::setRowColor(int row, std::uint32_t rgb) {
    if (row >= 0 && static_cast<std::size_t>(row) < views_.size()) {
        std::lock_guard lock(viewsMutex_);
        views_[static_cast<std::size_t>(row)].color = rgb & 0xFFFFFFu;
    }
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(rgb & 0xFFFFFFu));
    writeLine("color\t" + rowText(row) + "\t" + colour);
}

HeadlessHost::RowView HeadlessHost::rowView(int row) const {
    std::lock_guard lock(viewsMutex_);
    return row >= 0 && static_cast<std::size_t>(row) < views_.size() ? views_[static_cast<std::size_t>(row)]
                                                                     : RowView{};
}

// There are no buttons to enable without a window.
void HeadlessHost::enableControl(int, bool) {}

void HeadlessHost::showMessage(const std::u16string& text) {
    ++messages_;
    writeLine("message\t" + field(text));
}

std::string HeadlessHost::rowText(int row) const {
    const auto r = static_cast<std::size_t>(row);
    return std::to_string(row >= 0 && r < rowNumbers_.size() ? rowNumbers_[r] : r);
}

void HeadlessHost::writeLine(const std::string& line) {
    std::lock_guard lock(outMutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

}  // namespace tavrel
