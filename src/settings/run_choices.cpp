/*
 * Reads and writes the two switches of the runner, kept as key=value lines in a settings folder.
 * readRunChoices and writeRunChoices both go through parseRunChoices, the reader for the values
 * and the writer for the lines it does not know, which it carries over into the new file. A file
 * that does not parse is therefore neither used nor overwritten.
 */
#include "settings/run_choices.h"

#include <optional>

#include "settings/csv.h"
#include "settings/settings_lock.h"
#include "settings/text_lines.h"
#include "support/atomic_file.h"
#include "support/control_text.h"

namespace tavrel {
namespace {

// Written anew each time: parseRunChoices drops lines starting with "#", so the header does not
// pile up, and comments added by hand are not kept.
constexpr std::string_view kHeader =
    "# Tavrel runner choices, read by the window and tavrel-headless at every engine start.\n"
    "# walks_per_address=1: the accounts of each connection (direct, each proxy) are walked side by side.\n"
    "# failover=1: the accounts of a proxy down for long log in again over a spare proxy.\n";

// What a reason repeats of a value at most: the rest is of no help on one line.
constexpr std::size_t kMostQuoted = 32;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Three outcomes: on, off, or nothing for any other word, an empty value included, so that a
// typing error is reported and not taken as off.
std::optional<bool> onOff(std::string_view value) {
    const std::string v = lower(value);
    if (v == "1" || v == "true" || v == "on" || v == "yes") return true;
    if (v == "0" || v == "false" || v == "off" || v == "no") return false;
    return std::nullopt;
}

}  // namespace

std::filesystem::path runChoicesFile(const std::filesystem::path& folder) {
    return realSettingsFolder(folder) / kRunChoicesFileName;
}

// Sets choices and otherLines only when the whole text is good. A key that is absent keeps the
// default of RunChoices.
bool parseRunChoices(std::string_view text, const std::string& file, RunChoices& choices,
                     std::vector<std::string>* otherLines, std::string& error) {
    const std::string shownFile = visibleText(file);
    if (!isValidUtf8(text)) {
        error = shownFile + ": not UTF-8 text";
        return false;
    }
    RunChoices parsed;
    std::vector<std::string> others;
    bool seenWalks = false, seenFailover = false;
    for (const TextLine& textLine : textLines(text)) {
        const std::string_view line = textLine.text;
        if (line.empty() || line.front() == '#') continue;
        // Returns false so that a caller can set the error and leave in one statement.
        const auto bad = [&](const std::string& reason) {
            error = shownFile + ":" + std::to_string(textLine.number) + ": " + reason;
            return false;
        };
        // Splits at the first "=", so a value may hold more of them. Spaces around both parts are
        // dropped and the key is lowered: " Failover = Yes" sets failover.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return bad("not key=value");
        const std::string key = lower(trim(line.substr(0, equals)));
        const std::string_view value = trim(line.substr(equals + 1));
        if (key.empty()) return bad("no key before \"=\"");
        bool* target = key == kWalksPerAddressKey ? &parsed.walksPerAddress
                       : key == kFailoverKey      ? &parsed.failover
                                                  : nullptr;
        // An unknown key is no error; its line is handed on as it stands, its value unchecked.
        if (!target) {
            others.emplace_back(line);
            continue;
        }
        // Past the check above the key is one of the two known ones, so this choice is complete. A
        // repeated key is refused even when both values agree.
        bool& seen = key == kWalksPerAddressKey ? seenWalks : seenFailover;
        if (seen) return bad(key + " is set twice");
        seen = true;
        const auto on = onOff(value);
        if (!on) return bad(key + " takes 1 or 0, not \"" + visibleExcerpt(value, kMostQuoted) + "\"");
        *target = *on;
    }
    choices = parsed;
    if (otherLines) *otherLines = std::move(others);
    return true;
}

bool readRunChoices(const std::filesystem::path& folder, RunChoices& choices, std::string& error) {
    const std::filesystem::path file = runChoicesFile(folder);
    std::optional<std::string> text;
    if (!readOptionalFile(file, kMaxRunChoicesBytes, text, error)) return false;
    // No file means the defaults, not an error.
    if (!text) {
        choices = RunChoices{};
        return true;
    }
    return parseRunChoices(*text, file.string(), choices, nullptr, error);
}

// The old file is read first for its unknown lines; if it cannot be read or parsed, the write is
// refused, since going on would lose them.
bool writeRunChoices(const std::filesystem::path& folder, const RunChoices& choices, std::string& error) {
    const std::filesystem::path file = runChoicesFile(folder);
    std::optional<std::string> old;
    if (!readOptionalFile(file, kMaxRunChoicesBytes, old, error)) return false;
    std::vector<std::string> others;
    if (old) {
        // The old values are parsed only to check the file; the new ones replace them.
        RunChoices ignored;
        if (!parseRunChoices(*old, file.string(), ignored, &others, error)) return false;
    }
    std::string text(kHeader);
    text += std::string(kWalksPerAddressKey) + "=" + (choices.walksPerAddress ? "1" : "0") + "\n";
    text += std::string(kFailoverKey) + "=" + (choices.failover ? "1" : "0") + "\n";
    // Unknown lines follow the known keys, in their old order.
    for (const std::string& line : others) text += line + "\n";
    return writeFileAtomically(file, text, 0600, error);
}

}  // namespace tavrel
