#pragma once
// The game's text encoding, GBK (code page 936), in both directions.
#include <string>
#include <string_view>

namespace tavrel {

// UTF-16 to GBK bytes; characters GBK cannot hold become "?".
std::string toGbk(std::u16string_view text);
// GBK bytes up to the first NUL to UTF-16; invalid or truncated sequences become U+FFFD.
std::u16string fromGbk(std::string_view bytes);

// fromGbk over bytes that arrive in pieces, so that the bytes need not be kept whole: feeding the
// pieces and then calling finish gives what fromGbk gives for all of them at once.
class GbkStreamDecoder {
public:
    // Appends the decoded text of the next piece to out (nothing after a NUL was seen).
    void feed(std::string_view bytes, std::u16string& out);
    // The bytes have ended: a lead byte left over becomes U+FFFD.
    void finish(std::u16string& out);
    void reset();

private:
    char pending_ = 0;  // a lead byte whose trail byte is in the next piece (never NUL)
    bool ended_ = false;
};

}  // namespace tavrel
