/*
 * Builds and parses the channel's messages: two header lines, then the rest as it is. The decoders
 * cut lines off the front of a view, so whatever follows the second newline is the body or text,
 * which may be empty or hold newlines itself. A wrong first line is rejected before the command or
 * verdict is looked at.
 */
#include "headless/control_protocol.h"

#include "settings/settings_lock.h"

namespace tavrel {
namespace {

// Splits off the first line (without its "\n"); false when there is none.
bool firstLine(std::string_view& bytes, std::string_view& line) {
    // A line counts only with its newline, so a header cut off in transit is refused rather than
    // read as a shorter word.
    const auto end = bytes.find('\n');
    if (end == std::string_view::npos) return false;
    line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    return true;
}

}  // namespace

std::string encodeRequest(const ControlRequest& request) {
    std::string out(kControlMagic);
    out += '\n';
    out += request.command;
    out += '\n';
    out += request.body;
    return out;
}

std::optional<ControlRequest> decodeRequest(std::string_view bytes, std::string& error) {
    std::string_view magic, command;
    if (!firstLine(bytes, magic) || magic != kControlMagic) {
        error = "not a request of this version (it starts with \"" + std::string(kControlMagic) + "\")";
        return std::nullopt;
    }
    if (!firstLine(bytes, command) || command.empty()) {
        error = "no command";
        return std::nullopt;
    }
    // Copied into strings, because the views point into the caller's bytes.
    return ControlRequest{std::string(command), std::string(bytes)};
}

std::string encodeReply(const ControlReply& reply) {
    std::string out(kControlMagic);
    out += reply.ok ? "\nok\n" : "\nrefused\n";
    out += reply.text;
    return out;
}

std::optional<ControlReply> decodeReply(std::string_view bytes) {
    std::string_view magic, verdict;
    if (!firstLine(bytes, magic) || magic != kControlMagic || !firstLine(bytes, verdict)) return std::nullopt;
    // Any other verdict makes the reply unreadable instead of passing for a refusal.
    if (verdict != "ok" && verdict != "refused") return std::nullopt;
    return ControlReply{verdict == "ok", std::string(bytes)};
}

std::vector<std::string> bodyLines(std::string_view body) {
    std::vector<std::string> lines;
    while (!body.empty()) {
        auto end = body.find('\n');
        // On a last line without a newline end is npos, and substr() takes all that is left.
        // "a\r\n\nb" gives a and b.
        std::string_view line = body.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        body.remove_prefix(end + 1);
    }
    return lines;
}

std::filesystem::path controlSocketPath(const std::filesystem::path& folder) {
    return realSettingsFolder(folder) / kControlSocketName;
}

}  // namespace tavrel
