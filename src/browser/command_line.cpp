/*
 * Turns the configured browser text into an argument list. The text is split into words, then the
 * first word is resolved to a program while the others stay as its arguments. Only blank text
 * falls back to the built-in browser names; a configured program that is not found gives no
 * command.
 */
#include "browser/command_line.h"

#include <unistd.h>

#include <cstdlib>
#include <sys/stat.h>

namespace tavrel {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool executableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::vector<std::string>> splitCommandLine(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (blank(c)) {
            if (inWord) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before the next word.
            word.clear();
            inWord = false;
            continue;
        }
        // Set before the quotes are looked at, so a pair of quotes with nothing inside still makes
        // an empty word. Quoted parts join their neighbours: a"b c"d is the single word ab cd.
        inWord = true;
        if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            word.append(text.substr(i + 1, end - i - 1));
            // Leaves i on the closing quote; the loop's own step moves past it.
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return std::nullopt;
                const char d = text[i];
                if (d == '"') break;
                // Before any other character the backslash is kept: "\n" gives a backslash and an
                // n.
                if (d == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    word += text[++i];
                } else {
                    word += d;
                }
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
        } else {
            // A backslash that ends the text also lands here and is kept.
            word += c;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

std::optional<std::string> findProgram(const std::string& name) {
    if (name.empty()) return std::nullopt;
    // Not checked here, so a wrong path shows only when the browser is started.
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        if (folder.empty()) folder.push_back('.');  // an empty entry is the current folder
        const std::string candidate = folder + "/" + name;
        if (executableFile(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> browserCommand(std::string_view browserPath) {
    std::optional<std::vector<std::string>> words = splitCommandLine(browserPath);
    if (!words) return std::nullopt;
    if (words->empty()) {
        for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
            if (std::optional<std::string> program = findProgram(name)) return std::vector<std::string>{*program};
        }
        return std::nullopt;
    }
    std::optional<std::string> program = findProgram(words->front());
    if (!program) return std::nullopt;
    words->front() = *program;
    return words;
}

}  // namespace tavrel
