#pragma once
// The account list as the engine writes it: the latest text of every cell and colour of every
// row, and an ordered feed of every change (cells, colours, control enabling, messages). Writers
// never wait for a reader: a view takes the feed when it likes (the window a few times a second,
// the runner as fast as it prints), and anyone may read the latest values at any time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrel {

struct RowChange {
    enum class Kind : std::uint8_t { Cell, Color, Enable, Message };
    Kind kind = Kind::Cell;
    int row = 0;  // row, or control id
    int column = 0;  // column, or 1/0 for enabled/disabled
    std::uint32_t rgb = 0;
    std::u16string text;
};

class RowStore {
public:
    // Called on the writing thread when the feed turns from empty to not empty; it must return at
    // once (wake a reader; never wait for a view).
    using Listener = std::function<void()>;

    RowStore() = default;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    void setCellText(int row, int column, const std::u16string& text);
    void setRowColor(int row, std::uint32_t rgb);
    void enableControl(int id, bool enabled);
    // Message box with caption "提示" and one OK button, shown by the view when it reaches it.
    void showMessage(const std::u16string& text);

    // Every change since the last take, in the order written. Empty when no listener is set.
    std::vector<RowChange> take();

    // Latest values ("" and nullopt when never written).
    std::u16string cell(int row, int column) const;
    std::optional<std::uint32_t> rowColor(int row) const;
    std::optional<bool> controlEnabled(int id) const;
    // Lets go of the latest values of a row that will not be shown again (columns 0 to
    // columns - 1, and its colour): the feed has carried them to the views already.
    void forgetRow(int row, int columns);
    // Cells and colours whose latest value is kept.
    std::size_t valuesKept() const;
    // Changes written so far (also those no listener took).
    std::uint64_t written() const;

    // The feed is kept only while a listener is set, so that a store nobody reads does not grow;
    // setting null drops what waits.
    void setListener(Listener listener);

private:
    void push(RowChange change);

    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::u16string> cells_;
    std::unordered_map<int, std::uint32_t> colors_;
    std::unordered_map<int, bool> controls_;
    std::vector<RowChange> feed_;
    std::uint64_t written_ = 0;
    std::shared_ptr<const Listener> listener_;
};

}  // namespace tavrel
