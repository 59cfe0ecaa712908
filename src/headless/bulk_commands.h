#pragma once
// tavrel-headless import|export: accounts in and out of a settings folder as CSV.
#include <cstdio>
#include <string>
#include <string_view>

namespace tavrel {

bool isBulkCommand(std::string_view word);

// argv[0] is the command word. Exit status: 0 done (or the usage asked for with -h), 1 nothing
// changed (bad rows, unreadable or unwritable file), 2 bad command line (with the usage on err).
int runBulkCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// The synopsis lines of the two commands (indented to follow the runner's "usage:" line) and
// their options.
extern const char* const kImportUsage;
extern const char* const kExportUsage;
extern const char* const kImportOptions;
extern const char* const kExportOptions;
// What `import --help` or `export --help` prints.
std::string bulkUsage(std::string_view command);

}  // namespace tavrel
