/*
 * Moves accounts between CSV text and the root's account list. Import takes two steps:
 * readAccountCsv checks the text and returns the rows it accepts, noting a problem for what it
 * rejects, and mergeAccounts writes such rows into the root, so a caller can look at the problems
 * before the root changes. A fault in the encoding, the CSV syntax or the header line rejects the
 * whole text, while a fault in one row drops that row alone. Export runs the other way:
 * writeAccountCsv builds the text and writeAccountCsvFile stores it.
 */
#include "settings/account_csv.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "settings/account_name.h"
#include "settings/csv.h"
#include "support/atomic_file.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {
namespace {

// Reads ids separated by ";" and keeps the first of equal ones in their order: "3; 5;3" gives 3
// and 5. Empty text is a valid empty list, but an empty item, as after the last ";" in "3;", is an
// error. On false, `bad` holds the item and `ids` may hold those before it, so the caller must
// drop them.
bool parseTaskIds(std::string_view text, const std::vector<CTask>& tasks, std::vector<int>& ids, std::string& bad) {
    ids.clear();
    if (text.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        std::string_view item = text.substr(start, end - start);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        int id = 0;
        const auto [ptr, ec] = std::from_chars(item.data(), item.data() + item.size(), id);
        // The number has to fill the whole item, so "5x" fails, as does one too large for int. Ids
        // 0 to 6 are accepted without being in `tasks`; others must be found there.
        const bool known = ec == std::errc() && ptr == item.data() + item.size() && !item.empty() &&
                           ((id >= 0 && id <= 6) ||
                            std::any_of(tasks.begin(), tasks.end(), [&](const CTask& t) { return t.id == id; }));
        if (!known) {
            bad = std::string(item);
            return false;
        }
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        if (end == text.size()) return true;
        start = end + 1;
    }
}

// The first field of the row that holds a control character, or nullptr.
const char* fieldWithControlCharacter(const AccountRow& row, std::string_view tasks) {
    if (hasControlCharacter(row.name)) return "name";
    if (hasControlCharacter(row.password)) return "password";
    if (hasControlCharacter(row.room)) return "room";
    if (hasControlCharacter(fromUtf8(tasks))) return "tasks";
    return nullptr;
}

}  // namespace

std::vector<AccountRow> readAccountCsv(std::string_view bytes, const std::vector<CTask>& tasks,
                                       std::vector<CsvProblem>& problems) {
    std::vector<AccountRow> rows;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    if (!isValidUtf8(bytes)) {
        // Name the first line with a bad byte sequence.
        std::size_t line = 1, lineStart = 0;
        // A line feed is never part of a longer UTF-8 sequence, so the lines can be checked one at
        // a time and one of them must fail. The step at i == bytes.size() covers a last line
        // without a line feed.
        for (std::size_t i = 0; i <= bytes.size(); ++i) {
            if (i == bytes.size() || bytes[i] == '\n') {
                if (!isValidUtf8(bytes.substr(lineStart, i - lineStart))) break;
                ++line;
                lineStart = i + 1;
            }
        }
        problems.push_back({line, "not UTF-8 text"});
        return rows;
    }
    std::vector<CsvRecord> records;
    CsvError error;
    if (!parseCsv(bytes, records, error)) {
        problems.push_back({error.line, error.text});
        return rows;
    }
    // The size is tested before the fields are indexed, and the four names must match exactly and
    // in this order, as the rows below are read by position.
    if (records.empty() || records.front().fields.size() != 4 || records.front().fields[0] != "name" ||
        records.front().fields[1] != "password" || records.front().fields[2] != "room" ||
        records.front().fields[3] != "tasks") {
        problems.push_back({1, "the first line must be " + std::string(kAccountCsvHeader)});
        return rows;
    }
    std::set<Text> names;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (record.fields.size() == 1 && record.fields[0].empty()) continue;  // blank line
        if (record.fields.size() != 4) {
            problems.push_back({record.line, "4 fields expected, found " + std::to_string(record.fields.size())});
            continue;
        }
        AccountRow row{.line = record.line,
                       .name = trimmedName(fromUtf8(record.fields[0])),
                       .password = fromUtf8(record.fields[1]),
                       .room = fromUtf8(record.fields[2])};
        if (row.name.empty()) {
            problems.push_back({record.line, "empty name"});
            continue;
        }
        // A line break or NUL would forge or cut lines of the operation log, an ESC act on a
        // terminal, a bidi override reorder what is shown around the text: no field holds one
        // (and no reason below quotes one).
        if (const char* field = fieldWithControlCharacter(row, record.fields[3])) {
            problems.push_back({record.line, std::string("control character in the ") + field});
            continue;
        }
        // The first row with a name wins. The name is taken before the task ids are parsed, so a
        // row dropped for a bad id still makes a later row of that name a duplicate.
        if (!names.insert(row.name).second) {
            problems.push_back({record.line, "name " + toUtf8(row.name) + " given twice"});
            continue;
        }
        std::string bad;
        if (!parseTaskIds(record.fields[3], tasks, row.taskIds, bad)) {
            problems.push_back({record.line, "unknown task id \"" + bad + "\""});
            continue;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Updates accounts found by name and appends the others in row order; accounts that no row names
// stay as they are. With accounts A and B, rows B and C update B at index 1 and add C at index 2,
// giving one added and one updated.
ImportCount mergeAccounts(CTavrelData& root, const std::vector<AccountRow>& rows) {
    ImportCount count;
    // By name, first one wins as a search from the front would: linear in accounts and rows.
    std::unordered_map<Text, std::size_t> byName;
    byName.reserve(root.accounts.size() + rows.size());
    for (std::size_t i = 0; i < root.accounts.size(); ++i) byName.emplace(root.accounts[i].name, i);
    root.accounts.reserve(root.accounts.size() + rows.size());
    for (const AccountRow& row : rows) {
        // The index offered is the one push_back will fill next, so the map already fits the new
        // account, and a later row with the same name would update it. An existing name keeps its
        // own index.
        const auto [found, added] = byName.emplace(row.name, root.accounts.size());
        CAcc* it = nullptr;
        if (added) {
            root.accounts.push_back(
                CAcc{.name = row.name, .password = row.password, .room = row.room, .taskIds = row.taskIds});
            it = &root.accounts.back();
            ++count.added;
        } else {
            it = &root.accounts[found->second];
            // An empty password field means "keep the stored one", which lets a list exported
            // without passwords be read back without wiping them. Room and tasks have no such
            // rule: empty fields replace what was there.
            if (!row.password.empty()) {
                it->password = row.password;
                it->unopenedPassword.clear();
            }
            it->room = row.room;
            it->taskIds = row.taskIds;
            ++count.updated;
        }
        // Built last, since buildSummary reads the account whose fields were set just above.
        it->summary = buildSummary(*it, root.tasks);
    }
    return count;
}

// Without passwords the column stays but is empty, so that the row still has the four fields
// readAccountCsv asks for. The ids need no quoting: 1 and 4 become "1;4", which holds no comma,
// quote or line break.
std::string writeAccountCsv(const CTavrelData& root, bool withPasswords) {
    std::string out(kAccountCsvHeader);
    out += "\r\n";
    for (const CAcc& a : root.accounts) {
        std::string tasks;
        for (const int id : a.taskIds) tasks += (tasks.empty() ? "" : ";") + std::to_string(id);
        out += csvField(toUtf8(a.name)) + ',' + (withPasswords ? csvField(toUtf8(a.password)) : std::string()) + ',' +
               csvField(toUtf8(a.room)) + ',' + tasks + "\r\n";
    }
    return out;
}

std::vector<AccountRow> readAccountCsvFile(const std::filesystem::path& file, const std::vector<CTask>& tasks,
                                           std::vector<CsvProblem>& problems) {
    constexpr std::uintmax_t kMaxBytes = 64u << 20;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxBytes) {
        problems.push_back({0, ec ? ec.message() : "larger than 64 MiB"});
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        problems.push_back({0, "cannot be read"});
        return {};
    }
    return readAccountCsv(std::move(text).str(), tasks, problems);
}

bool writeAccountCsvFile(const std::filesystem::path& file, const CTavrelData& root, bool withPasswords,
                         std::string& error) {
    // Passwords never reach a file that others can read.
    mode_t mode = 0600;
    if (!withPasswords) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // Gives the mode a newly created file would normally have: a mask of 022 leaves 0644, a
        // mask of 077 leaves 0600.
        mode = 0644 & ~mask;
    }
    return writeFileAtomically(file, writeAccountCsv(root, withPasswords), mode, error);
}

}  // namespace tavrel
