// GBK (code page 936) through two lookup tables built once from iconv: conversions are then plain
// table look-ups, cheap and free of per-thread converter state.
#include "codec/gbk.h"

#include <iconv.h>

#include <array>
#include <cstdint>
#include <memory>

namespace tavrel {
namespace {

constexpr unsigned kLeadFirst = 0x81, kLeadLast = 0xFE;
constexpr unsigned kTrailFirst = 0x40, kTrailLast = 0xFE;
constexpr unsigned kTrails = kTrailLast - kTrailFirst + 1;

struct Tables {
    // UTF-16 unit -> GBK: 0 unmappable, below 0x100 one byte, else lead << 8 | trail.
    std::array<std::uint16_t, 0x10000> encode{};
    // Lead/trail pair -> UTF-16 unit, 0 when the pair is not a character.
    std::array<char16_t, std::size_t{kLeadLast - kLeadFirst + 1} * kTrails> decode{};
    // Single bytes 0x80-0xFF that are characters on their own (0x80 is the euro sign).
    std::array<char16_t, 0x80> single{};
};

iconv_t openConverter(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    return cd;
}

bool valid(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }

// Converts a few bytes; the number of output bytes, or -1 unless all input was used.
int convert(iconv_t cd, const char* in, std::size_t inLen, char* out, std::size_t outCap) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out;
    std::size_t inLeft = inLen, outLeft = outCap;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) return -1;
    return static_cast<int>(outCap - outLeft);
}

std::unique_ptr<Tables> buildTables() {
    auto t = std::make_unique<Tables>();
    const char* names[] = {"CP936", "GBK"};
    for (const char* name : names) {
        iconv_t in = openConverter("UTF-16LE", name);
        iconv_t out = openConverter(name, "UTF-16LE");
        if (valid(in) && valid(out)) {
            char buf[8];
            for (unsigned b = 0x80; b <= 0xFF; ++b) {
                const char byte = static_cast<char>(b);
                if (convert(in, &byte, 1, buf, sizeof buf) == 2)
                    t->single[b - 0x80] = static_cast<char16_t>(static_cast<unsigned char>(buf[0]) |
                                                                static_cast<unsigned char>(buf[1]) << 8);
            }
            for (unsigned lead = kLeadFirst; lead <= kLeadLast; ++lead)
                for (unsigned trail = kTrailFirst; trail <= kTrailLast; ++trail) {
                    if (trail == 0x7F) continue;
                    const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                    if (convert(in, pair, 2, buf, sizeof buf) == 2)
                        t->decode[(lead - kLeadFirst) * kTrails + (trail - kTrailFirst)] = static_cast<char16_t>(
                            static_cast<unsigned char>(buf[0]) | static_cast<unsigned char>(buf[1]) << 8);
                }
            for (unsigned u = 0x80; u <= 0xFFFF; ++u) {
                if (u >= 0xD800 && u <= 0xDFFF) continue;
                const char unit[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
                const int len = convert(out, unit, 2, buf, sizeof buf);
                if (len == 1)
                    t->encode[u] = static_cast<unsigned char>(buf[0]);
                else if (len == 2)
                    t->encode[u] = static_cast<std::uint16_t>(static_cast<unsigned char>(buf[0]) << 8 |
                                                              static_cast<unsigned char>(buf[1]));
            }
        }
        if (valid(in)) iconv_close(in);
        if (valid(out)) iconv_close(out);
        if (valid(in) && valid(out)) break;
    }
    return t;
}

const Tables& tables() {
    static const std::unique_ptr<Tables> t = buildTables();
    return *t;
}

}  // namespace

std::string toGbk(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    std::size_t i = 0;
    while (i < text.size() && text[i] < 0x80) out += static_cast<char>(text[i++]);
    if (i == text.size()) return out;
    const Tables& t = tables();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // Outside the BMP (or a stray half): GBK has no such character.
            if (c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
            out += '?';
            continue;
        }
        const std::uint16_t v = t.encode[c];
        if (v == 0) {
            out += '?';
        } else if (v < 0x100) {
            out += static_cast<char>(v);
        } else {
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v & 0xFF);
        }
    }
    return out;
}

namespace {

// Decodes bytes onto out; returns how many were used. Unless final, a lead byte at the very end is
// left for the next call, which may bring its trail byte.
std::size_t decodeInto(std::string_view bytes, std::u16string& out, bool final) {
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) out += static_cast<char16_t>(bytes[i++]);
    if (i == bytes.size()) return i;
    const Tables& t = tables();
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        }
        if (b < kLeadFirst || b > kLeadLast) {
            const char16_t c = t.single[b - 0x80];
            out += c ? c : u'\uFFFD';
            ++i;
            continue;
        }
        if (i + 1 >= bytes.size()) {  // truncated pair
            if (!final) return i;
            out += u'\uFFFD';
            ++i;
            continue;
        }
        const auto trail = static_cast<unsigned char>(bytes[i + 1]);
        if (trail < kTrailFirst || trail > kTrailLast || trail == 0x7F) {
            out += u'\uFFFD';  // not a trail byte: it starts the next character
            ++i;
            continue;
        }
        const char16_t c = t.decode[(b - kLeadFirst) * kTrails + (trail - kTrailFirst)];
        if (c) {
            out += c;
            i += 2;
        } else {
            // An unassigned pair: an ASCII trail byte is read again as itself.
            out += u'\uFFFD';
            i += trail < 0x80 ? 1 : 2;
        }
    }
    return i;
}

}  // namespace

std::u16string fromGbk(std::string_view bytes) {
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    std::u16string out;
    out.reserve(bytes.size());
    decodeInto(bytes, out, true);
    return out;
}

void GbkStreamDecoder::feed(std::string_view bytes, std::u16string& out) {
    if (ended_) return;
    if (const auto nul = bytes.find('\0'); nul != std::string_view::npos) {
        bytes = bytes.substr(0, nul);
        ended_ = true;
    }
    if (pending_ != 0 && !bytes.empty()) {
        // The lead byte kept from the last piece, with the first byte of this one.
        const char pair[2] = {pending_, bytes[0]};
        pending_ = 0;
        const std::size_t used = decodeInto(std::string_view(pair, 2), out, false);
        if (used == 0) {
            pending_ = pair[0];  // cannot happen: two bytes always decide the first
        } else if (used == 1) {
            // The second byte was not taken: decoded again below with the rest.
        } else {
            bytes.remove_prefix(1);
        }
    }
    if (pending_ == 0) {
        const std::size_t used = decodeInto(bytes, out, ended_);
        if (used < bytes.size()) pending_ = bytes[used];
    }
    if (ended_) finish(out);
}

void GbkStreamDecoder::finish(std::u16string& out) {
    if (pending_ != 0) out += u'\uFFFD';
    pending_ = 0;
    ended_ = true;
}

void GbkStreamDecoder::reset() {
    pending_ = 0;
    ended_ = false;
}

}  // namespace tavrel
