/*
 * Turns comma-separated text into records and single values back into fields, and checks bytes for
 * well-formed UTF-8. The parser makes one forward pass with an index and a line counter. It works
 * on bytes and does not look at their encoding, so a caller that needs valid UTF-8 must run the
 * check itself. The three functions share no state.
 */
#include "settings/csv.h"

namespace tavrel {

bool parseCsv(std::string_view text, std::vector<CsvRecord>& records, CsvError& error) {
    // On failure the records completed before the bad one stay in the list, so callers must look
    // at the result first.
    records.clear();
    std::size_t line = 1;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        CsvRecord record{.line = line};
        // One record: fields until a line end or the end of the text.
        for (;;) {
            std::string field;
            if (i < n && text[i] == '"') {
                const std::size_t openedAt = line;
                ++i;
                for (;;) {
                    if (i >= n) {
                        error = {openedAt, "quoted field not closed"};
                        return false;
                    }
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < n && text[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        break;
                    }
                    // Only LF counts as a line, so CRLF inside quotes adds one, and both bytes
                    // stay in the field.
                    if (c == '\n') ++line;
                    field += c;
                }
                if (i < n && text[i] != ',' && text[i] != '\n' &&
                    !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
                    error = {line, "text after a closing quote"};
                    return false;
                }
            } else {
                while (i < n && text[i] != ',' && text[i] != '\n') {
                    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') break;
                    if (text[i] == '"') {
                        error = {line, "quote inside an unquoted field"};
                        return false;
                    }
                    field += text[i++];
                }
            }
            record.fields.push_back(std::move(field));
            if (i < n && text[i] == ',') {
                ++i;
                // A comma promises another field: "a," gives two, the second empty, even at the
                // end of the text.
                continue;
            }
            break;
        }
        if (i < n && text[i] == '\r') ++i;
        if (i < n && text[i] == '\n') {
            ++i;
            ++line;
        }
        records.push_back(std::move(record));
    }
    return true;
}

std::string csvField(std::string_view value) {
    // A lone CR needs quotes as well: at the end of a record parseCsv would take it as part of the
    // line end.
    const bool quote = value.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote) return std::string(value);
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool isValidUtf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        std::size_t length = 0;
        unsigned value = 0;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            value = c & 0x07;
        } else {
            // 80 to C1 cannot start a character (C0 and C1 would only give overlong forms), and F5
            // upward lies past U+10FFFF.
            return false;
        }
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            value = (value << 6) | (p[k] & 0x3F);
        }
        // E0 80 80 gives 0 and is refused as overlong, ED A0 80 gives the surrogate D800, and F4
        // 90 80 80 gives 110000. Two-byte forms need no check, as C2 already starts at 80.
        if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        p += length;
    }
    return true;
}

}  // namespace tavrel
