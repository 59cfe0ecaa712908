// The account CSV reader on arbitrary bytes: no crash, no leak; whatever it accepts, written out
// again with passwords, reads back as the same rows. The field parser on its own must round-trip
// every record it parses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/account_csv.h"
#include "settings/csv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    std::vector<CsvRecord> records;
    CsvError error;
    if (parseCsv(bytes, records, error)) {
        std::string again;
        for (const CsvRecord& r : records) {
            for (std::size_t i = 0; i < r.fields.size(); ++i) again += (i ? "," : "") + csvField(r.fields[i]);
            again += "\n";
        }
        std::vector<CsvRecord> reread;
        if (!parseCsv(again, reread, error) || reread.size() != records.size()) std::abort();
        for (std::size_t i = 0; i < records.size(); ++i)
            if (reread[i].fields != records[i].fields) std::abort();
    }

    std::vector<CTask> tasks(1);
    tasks[0].id = 7;
    std::vector<CsvProblem> problems;
    const auto rows = readAccountCsv(bytes, tasks, problems);
    if (!problems.empty()) return 0;
    CTavrelData root;
    mergeAccounts(root, rows);
    std::vector<CsvProblem> again;
    const auto reread = readAccountCsv(writeAccountCsv(root, true), tasks, again);
    if (!again.empty() || reread.size() != rows.size()) std::abort();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (reread[i].name != rows[i].name || reread[i].password != rows[i].password ||
            reread[i].room != rows[i].room || reread[i].taskIds != rows[i].taskIds)
            std::abort();
    return 0;
}
