/*
 * Holds the helpers around the settings records: a forgiving number conversion and the text that
 * sums up an account with its room and tasks.
 */
#include "settings/records.h"

#include <climits>

namespace tavrel {

// Never fails: "12ab" gives 12 and "ab" gives 0.
int lenientInt(std::u16string_view text) {
    std::size_t i = 0;
    const auto isSpace = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // The magnitude may reach INT_MAX + 1 so that INT_MIN fits; longer numbers saturate.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Clamped at every digit, so value * 10 stays far inside long long however long the number
        // is.
        if (value > kLimit) value = kLimit;
    }
    if (negative) return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The index is the task id, so the order is fixed; user tasks start at 7
// (CTavrelData::nextTaskId).
const std::array<std::u16string_view, 7> kBuiltinTaskLabels = {u"采冰", u"采矿", u"伐木", u"炼铁",
                                                               u"种花", u"养猪", u"种药"};

// Ids 0 to 6 take the built-in label, others the name of the first task with that id. An id
// without a task leaves its line without a name.
Text buildSummary(const CAcc& account, const std::vector<CTask>& tasks) {
    Text summary = u"账号姓名：" + account.name + u"\r\n挂机房间：" + account.room;
    bool first = true;
    for (const int id : account.taskIds) {
        summary += first ? Text(u"\r\n挂机任务：") : u"\r\n" + Text(18, u' ');
        first = false;
        if (id >= 0 && id < static_cast<int>(kBuiltinTaskLabels.size())) {
            summary += kBuiltinTaskLabels[static_cast<std::size_t>(id)];
            continue;
        }
        for (const CTask& task : tasks)
            if (task.id == id) {
                summary += task.name;
                break;
            }
    }
    return summary;
}

}  // namespace tavrel
