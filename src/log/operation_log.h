#pragma once
// Per-day operation log files: "操作日志/<category>YYYYMMDD.txt", GBK, CR LF, appended.
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrel {

// Sets the log folder to base/"操作日志" and creates it when missing.
void prepareLogDirectory(const std::filesystem::path& base);
std::filesystem::path logDirectory();

// Appends text to today's file of category under the process-wide log lock. Never fails
// towards the caller; an empty text still creates the file.
void appendLog(std::u16string_view category, std::u16string_view text);

// "%H:%M:%S:" + "〖" + name + "〗" + label, in local time now: the start of every log line.
std::u16string logLinePrefix(std::u16string_view name, std::u16string_view label);

// Local time "%H:%M:%S" (the 操作时间 cell).
std::u16string timeOfDayText();

}  // namespace tavrel
