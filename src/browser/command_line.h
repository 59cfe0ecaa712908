#pragma once
// The browser's command line: the configured text split into words without a shell, and the
// program looked up on PATH.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

// Splits at blanks; '…' keeps its text as it is, "…" keeps it with \" and \\ as escapes, and a
// backslash outside quotes takes the next character literally. Nothing is expanded. An unclosed
// quote gives nullopt.
std::optional<std::vector<std::string>> splitCommandLine(std::string_view text);

// The program to start: a name with a slash as it is, otherwise the first executable file of that
// name in a PATH folder; nullopt when there is none.
std::optional<std::string> findProgram(const std::string& name);

// The browser's words for the configured text. An empty (or blank) text takes the first of
// chromium, google-chrome and microsoft-edge found on PATH. nullopt when there is no program.
std::optional<std::vector<std::string>> browserCommand(std::string_view browserPath);

}  // namespace tavrel
