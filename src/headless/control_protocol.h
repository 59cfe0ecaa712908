#pragma once
// The runner's control channel: a Unix domain socket beside the settings file that only the
// runner holding the folder listens on. One request per connection, answered once:
//   request:  "tavrel-control 1\n" COMMAND "\n" BODY          (the client then shuts its side)
//   answer:   "tavrel-control 1\n" ("ok" | "refused") "\n" TEXT
// COMMAND is import (BODY: the CSV file), remove, pause, resume (BODY: names, one a line),
// status, status-json, connections, export or export-with-passwords (no BODY). TEXT says what
// changed, or why nothing did; for status, connections and export it is what was asked for.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

inline constexpr std::string_view kControlMagic = "tavrel-control 1";
// The socket's name beside TavrelData.jh.
inline constexpr std::string_view kControlSocketName = "TavrelData.jh.ctl";
// A request larger than this is refused unread (an import file is at most 64 MiB).
inline constexpr std::size_t kControlRequestLimit = 64u << 20;

struct ControlRequest {
    std::string command;
    std::string body;
};

struct ControlReply {
    bool ok = false;
    std::string text;
};

std::string encodeRequest(const ControlRequest& request);
// Nothing when the bytes are not a request of this version (the reason in `error`).
std::optional<ControlRequest> decodeRequest(std::string_view bytes, std::string& error);
std::string encodeReply(const ControlReply& reply);
std::optional<ControlReply> decodeReply(std::string_view bytes);

// The lines of a body of names; empty lines are left out.
std::vector<std::string> bodyLines(std::string_view body);

// The socket of the settings file of `folder`: beside the file where it really is, as the lock.
std::filesystem::path controlSocketPath(const std::filesystem::path& folder);

}  // namespace tavrel
