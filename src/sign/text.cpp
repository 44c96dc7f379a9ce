/*
 * Decodes bytes to code points and writes them as UTF-8, so that malformed input costs replacement
 * characters and not an error. sequence() is the one UTF-8 validator: utf8_lossy copies what it
 * accepts and replaces what it refuses, and trim_white_space uses it to read whole characters at
 * both ends. The other two converters work out code points themselves and pass them to
 * append_utf8, which encodes without checking. No state is kept between calls.
 */
#include "sign/text.h"

namespace dovel_sign::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence starting at `p` (1 to 4), or the length
// of its maximal invalid prefix as a negative number.
int sequence(std::span<const std::uint8_t> s, std::size_t p, char32_t& out) {
    const std::uint8_t b0 = s[p];
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    int need;
    // These bounds apply to the second byte only, where UTF-8 has its exceptions: after E0 and F0
    // a low second byte would be an overlong form, after ED a high one a surrogate, and after F4 a
    // high one a value above 10FFFF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        out = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        out = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        out = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        // The bytes before the offending one form the invalid prefix. In E2 82 41 the 41 fails at
        // k = 2, so the result is -2 and 41 is read again as a character of its own.
        if (p + k >= s.size()) return -k;
        const std::uint8_t b = s[p + k];
        if (b < lo || b > hi) return -k;
        lo = 0x80;
        hi = 0xBF;
        out = out << 6 | (b & 0x3F);
    }
    return need + 1;
}

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

// `c` must not exceed 0x10FFFF, and surrogates have to be replaced by the caller. 0xE9 gives C3
// A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t p = 0;
    while (p < bytes.size()) {
        char32_t c = 0;
        const int n = sequence(bytes, p, c);
        // The result of sequence() is never zero, so each pass moves forward by at least one byte.
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(bytes.data() + p),
                       static_cast<std::size_t>(n));
            p += static_cast<std::size_t>(n);
        } else {
            append_utf8(out, kReplacement);
            p += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string latin1(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) append_utf8(out, b);
    return out;
}

std::string utf16be_lossy(std::span<const std::uint8_t> bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t k) -> char32_t {
        return char32_t(bytes[2 * k]) << 8 | bytes[2 * k + 1];
    };
    for (std::size_t k = 0; k < units; ++k) {
        const char32_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (k + 1 < units) {
                const char32_t v = unit(k + 1);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    ++k;
                    continue;
                }
            }
            // A lone high surrogate uses up one unit; the unit after it is read by itself in the
            // next pass.
            append_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::string_view trim_white_space(std::string_view t) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
    std::size_t begin = 0;
    while (begin < bytes.size()) {
        char32_t c = 0;
        const int n = sequence(bytes, begin, c);
        if (n <= 0 || !white_space(c)) break;
        begin += static_cast<std::size_t>(n);
    }
    std::size_t end = bytes.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && (bytes[start] & 0xC0) == 0x80 && end - start < 4) --start;
        char32_t c = 0;
        const int n = sequence(bytes, start, c);
        // The character must end exactly at `end`: for stray continuation bytes after a letter,
        // the step back lands on the letter, whose length falls short, and trimming stops.
        if (n <= 0 || start + static_cast<std::size_t>(n) != end || !white_space(c)) break;
        end = start;
    }
    return t.substr(begin, end - begin);
}

}  // namespace dovel_sign::text
