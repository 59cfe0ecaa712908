#pragma once
// tavrel-headless remove|pause|resume|status: changes asked of the runner that holds a folder,
// over its control channel; and import and export through that runner when one holds it.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel {

bool isControlCommand(std::string_view word);

// argv[0] is the command word. Exit status: 0 done, 1 refused or no runner holds the folder, 2 bad
// command line (with the usage on err).
int runControlCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// The import or export through the runner listening for the folder; nothing when none listens
// (the command then works on the file itself). The exit status otherwise.
std::optional<int> importThroughRunner(const std::filesystem::path& dir, const std::filesystem::path& file,
                                       std::FILE* out, std::FILE* err);
std::optional<int> exportThroughRunner(const std::filesystem::path& dir, const std::filesystem::path& file,
                                       bool withPasswords, std::FILE* out, std::FILE* err);

// The state of each connection (direct, each proxy) of the run of the runner listening for the
// folder, into `table` (connectionsText); nothing when none listens. The exit status otherwise
// (a refusal is said on err).
std::optional<int> connectionsThroughRunner(const std::filesystem::path& dir, std::string& table, std::FILE* err);

extern const char* const kControlUsage;
extern const char* const kControlOptions;
std::string controlUsage();

}  // namespace tavrel
