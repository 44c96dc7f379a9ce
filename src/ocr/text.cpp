#include "ocr/text.h"

#include <cstdint>

namespace dovel_ocr::text {
namespace {

// Decodes one UTF-8 sequence at s[i]: its code point and length, or length 0
// for an ill-formed start (`bad` then holds the length of its ill-formed
// subpart, at least 1).
struct Decoded {
    char32_t c = 0;
    std::size_t len = 0;
    std::size_t bad = 1;
};

Decoded decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    if (b0 < 0x80) return {b0, 1, 0};
    std::size_t need = 0;
    char32_t c = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 0, 1};
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) return {0, 0, k};
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        if (b < lo || b > hi) return {0, 0, k};
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3F);
    }
    return {c, need + 1, 0};
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t run = 0;  // start of the valid run being copied
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decode_at(bytes, i);
        if (d.len) {
            i += d.len;
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out.append("\xEF\xBF\xBD");
        i += d.bad;
        run = i;
    }
    out.append(bytes.substr(run));
    return out;
}

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        const Decoded d = decode_at(s, start);
        if (!d.len || !is_white_space(d.c)) break;
        start += d.len;
    }
    std::size_t end = s.size();
    while (end > start) {
        // Step back to the start of the last sequence: at most 3 continuation bytes.
        std::size_t k = end - 1;
        while (k > start && end - k < 4 && (static_cast<std::uint8_t>(s[k]) & 0xC0) == 0x80) --k;
        const Decoded d = decode_at(s, k);
        if (!d.len || k + d.len != end || !is_white_space(d.c)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        if (d.len && is_white_space(d.c)) return true;
        i += d.len ? d.len : d.bad;
    }
    return false;
}

std::string_view last_chars(std::string_view s, std::size_t count) {
    std::size_t i = s.size();
    while (i > 0 && count > 0) {
        --i;
        if ((static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) --count;
    }
    return s.substr(i);
}

}  // namespace dovel_ocr::text
