/*
 * Keeps the set of paused account names in a text file, one name a line. Names must go through
 * pausedNameKey before they are compared with the set, since reading trims each line.
 */
#include "headless/paused_names.h"

#include <optional>

#include "settings/csv.h"
#include "settings/settings_lock.h"
#include "settings/text_lines.h"
#include "support/atomic_file.h"
#include "support/control_text.h"
#include "support/utf.h"

namespace tavrel {

std::filesystem::path pausedNamesFile(const std::filesystem::path& folder) {
    return realSettingsFolder(folder) / kPausedFileName;
}

std::string pausedNameKey(const Text& name) {
    const std::string utf8 = toUtf8(name);
    // One line of the file as textLines gives it back.
    const auto lines = textLines(utf8);
    // A name that would not come back as exactly one line is kept as it is.
    return lines.size() == 1 ? std::string(lines.front().text) : utf8;
}

bool readPausedNames(const std::filesystem::path& folder, std::set<std::string>& names, std::string& error) {
    const std::filesystem::path file = pausedNamesFile(folder);
    std::optional<std::string> text;
    if (!readOptionalFile(file, kMaxPausedFileBytes, text, error)) return false;
    // A failed read leaves the caller's set alone; a missing file empties it.
    names.clear();
    if (!text) return true;
    if (!isValidUtf8(*text)) {
        error = visibleText(file.string()) + ": not UTF-8 text";
        return false;
    }
    for (const TextLine& line : textLines(*text))
        if (!line.text.empty()) names.emplace(line.text);
    return true;
}

bool writePausedNames(const std::filesystem::path& folder, const std::set<std::string>& names, std::string& error) {
    std::string text;
    // The set is ordered, so the same names give the same file.
    for (const std::string& name : names) text += name + "\n";
    return writeFileAtomically(pausedNamesFile(folder), text, 0600, error);
}

}  // namespace tavrel
