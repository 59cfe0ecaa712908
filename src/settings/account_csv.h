#pragma once
// Accounts as comma-separated text, for bulk import and export: UTF-8, the header
// "name,password,room,tasks", task ids separated by ";". The settings file format is untouched.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/records.h"

namespace tavrel {

inline constexpr std::string_view kAccountCsvHeader = "name,password,room,tasks";

// One row of an import file.
struct AccountRow {
    std::size_t line = 0;
    Text name;
    Text password;  // empty: keep the stored one
    Text room;
    std::vector<int> taskIds;
};

struct CsvProblem {
    std::size_t line = 0;  // 0: the file as a whole
    std::string text;
};

// Reads every row; a problem for each bad row (bad UTF-8 or quoting, wrong header, wrong field
// count, empty or repeated name, a control character (support/control_text.h) in any field, a task
// id that is neither built in (0-6) nor one of `tasks`). Names follow settings/account_name.h:
// white space at their ends is dropped, as the account dialog does.
// The rows are usable only when no problem was found.
std::vector<AccountRow> readAccountCsv(std::string_view bytes, const std::vector<CTask>& tasks,
                                       std::vector<CsvProblem>& problems);

struct ImportCount {
    int added = 0;
    int updated = 0;
};

// New names are appended in file order; existing ones keep their place and take the row's room
// and tasks, and its password when one is given. Summaries are rebuilt for every touched account.
ImportCount mergeAccounts(CTavrelData& root, const std::vector<AccountRow>& rows);

// The header and one row per account; passwords only when asked for.
std::string writeAccountCsv(const CTavrelData& root, bool withPasswords);

// readAccountCsv on a file of at most 64 MiB; a problem at line 0 when it cannot be read.
std::vector<AccountRow> readAccountCsvFile(const std::filesystem::path& file, const std::vector<CTask>& tasks,
                                           std::vector<CsvProblem>& problems);
// writeAccountCsv into a file, replaced as a whole: mode 0600 with passwords, else 0644 less the
// umask. False with a reason.
bool writeAccountCsvFile(const std::filesystem::path& file, const CTavrelData& root, bool withPasswords,
                         std::string& error);

}  // namespace tavrel
