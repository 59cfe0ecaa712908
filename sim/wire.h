#pragma once
// Byte-level helpers of the game's wire format: percent escapes, GBK form bodies, request
// targets and cookies. Game state keeps its text in UTF-8; GBK only on the wire.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel::sim {

// Decodes %XX escapes (either case); a "%" not followed by two hex digits stays as it is.
// plusAsSpace turns "+" into a space, as form bodies and query strings do.
std::string percentDecode(std::string_view bytes, bool plusAsSpace);

std::string gbkToUtf8(std::string_view gbk);
std::string utf8ToGbk(std::string_view utf8);

using FormFields = std::vector<std::pair<std::string, std::string>>;

// x-www-form-urlencoded GBK bytes (raw spaces allowed) to UTF-8 name/value pairs.
FormFields parseForm(std::string_view body);
// Value of the first field of that name, or empty.
std::string formValue(const FormFields& fields, std::string_view name);
bool hasField(const FormFields& fields, std::string_view name);

// A request target split for routing. The path is decoded (percent escapes, GBK) to UTF-8,
// without leading slash; routeKey is the path with ASCII letters lowered (IIS paths ignore case).
struct Target {
    std::string path;
    std::string routeKey;
    std::string rawQuery;
    FormFields query;
};
// Accepts origin-form ("/a/b.asp?x=1") and absolute-form ("http://host:port/a/b.asp").
Target parseTarget(std::string_view rawTarget);

// Value of cookie `name` in a Cookie header value, or empty.
std::string cookieValue(std::string_view header, std::string_view name);

std::string asciiLower(std::string_view s);
std::string trim(std::string_view s);
// Lenient decimal: leading blanks, optional sign, digits up to the first other character.
long long lenientNumber(std::string_view s);

}  // namespace tavrel::sim
