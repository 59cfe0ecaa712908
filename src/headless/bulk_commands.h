#pragma once
// tavrel-headless import|export: accounts in and out of a settings folder as CSV.
#include <cstdio>
#include <string_view>

namespace tavrel {

bool isBulkCommand(std::string_view word);

// argv[0] is the command word. Exit status: 0 done, 1 nothing changed (bad rows, unreadable or
// unwritable file), 2 bad command line.
int runBulkCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

extern const char* const kBulkUsage;

}  // namespace tavrel
