/*
 * Turns raw text bytes into UTF-8. decode_text settles on one encoding for the whole input: a
 * byte-order mark decides first and is dropped, then a UTF-8 validity test, and last one of two
 * Windows code pages, picked by turkish from the letters present. The helpers keep no state, and
 * they write their characters through append, so malformed input shows up as U+FFFD instead of an
 * error.
 */
#include "create/decode_text.h"

#include <algorithm>
#include <array>

#include "cos/utf8.h"

namespace dovel_create {

namespace {

using dovel_cos::utf8::append;
using dovel_cos::utf8::kReplacement;
using ByteSpan = std::span<const std::uint8_t>;

// Bytes 0x80..0x9F of windows-1252; the undefined ones stand for the C1
// controls of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80..0x9F a byte is its own code point. Inside, 0x93 takes entry 19 of the table,
// U+201C.
char32_t cp1252(std::uint8_t b) {
    if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
    return b;
}

// windows-1254: windows-1252 without Ž ž at 8E 9E and with the six Turkish
// letters in place of the Icelandic ones.
char32_t cp1254(std::uint8_t b) {
    switch (b) {
        case 0x8E: return 0x008E;
        case 0x9E: return 0x009E;
        case 0xD0: return 0x011E;
        case 0xDD: return 0x0130;
        case 0xDE: return 0x015E;
        case 0xF0: return 0x011F;
        case 0xFD: return 0x0131;
        case 0xFE: return 0x015F;
        default: return cp1252(b);
    }
}

bool turkish(ByteSpan bytes) {
    auto any_of = [&](std::initializer_list<std::uint8_t> set) {
        return std::any_of(bytes.begin(), bytes.end(),
                           [&](std::uint8_t b) { return std::find(set.begin(), set.end(), b) != set.end(); });
    };
    // The six bytes are letters in both code pages, so they alone prove nothing. Accented vowels
    // such as 0xE1 and 0xFA point to Icelandic, and a single one of them vetoes Turkish.
    return any_of({0xD0, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE}) && !any_of({0xC1, 0xCD, 0xD3, 0xDA, 0xE1, 0xED, 0xF3, 0xFA});
}

std::string utf8(ByteSpan in) {
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        const auto s = dovel_cos::utf8::step(in);
        append(s.c, out);
        in = in.subspan(s.used);
    }
    return out;
}

std::string utf16(ByteSpan in, bool little) {
    std::string out;
    out.reserve(in.size());
    auto unit = [&](std::size_t i) -> char16_t {
        return little ? static_cast<char16_t>(in[i] | in[i + 1] << 8) : static_cast<char16_t>(in[i] << 8 | in[i + 1]);
    };
    std::size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        const char16_t u = unit(i);
        // A high surrogate needs two more bytes for its partner. D83D DE00 gives 0x10000 + 0xF400
        // + 0x200 = U+1F600. Without a low surrogate next, just this unit is replaced, and the
        // following one is read again on its own.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < in.size()) {
            const char16_t next = unit(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append(0x10000 + ((char32_t(u) - 0xD800) << 10) + (next - 0xDC00), out);
                i += 2;
                continue;
            }
        }
        append(u >= 0xD800 && u <= 0xDFFF ? kReplacement : char32_t(u), out);
    }
    if (i < in.size()) append(kReplacement, out);  // an odd trailing byte
    return out;
}

}  // namespace

std::string decode_text(ByteSpan bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return utf8(bytes.subspan(3));
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return utf16(bytes.subspan(2), true);
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return utf16(bytes.subspan(2), false);
    // This has to follow the mark tests, since a UTF-8 mark is itself valid UTF-8 and would stay
    // in the text.
    if (dovel_cos::utf8::valid(bytes)) return std::string(bytes.begin(), bytes.end());
    const bool tr = turkish(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) append(tr ? cp1254(b) : cp1252(b), out);
    return out;
}

}  // namespace dovel_create
