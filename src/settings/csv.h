#pragma once
// A small reader and writer of comma-separated text (RFC 4180): fields separated by commas,
// records by CRLF or LF; a field in double quotes may hold commas, line breaks and doubled quotes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel {

struct CsvRecord {
    std::size_t line = 0;  // line of the file where the record begins (from 1)
    std::vector<std::string> fields;
};

struct CsvError {
    std::size_t line = 0;
    std::string text;
};

// Parses all of `text` (a record without a final line end counts). An empty line is a record of
// one empty field. False with the first error: a quote inside an unquoted field, text after a
// closing quote, or a quoted field left open at the end.
bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, CsvError& error);

// The field as it goes into a record: in quotes when it holds a comma, quote, CR or LF, or
// starts or ends with a space.
std::string csvField(std::string_view value);

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view text);

}  // namespace tavrel
