/*
 * Walks UTF-8 text one sequence at a time through decode_at, whose result gives either a length to
 * step over or, for ill-formed input, the number of bad bytes to skip. Lossy decoding, trimming
 * and the white-space search build on it, while last_chars and the ASCII comparison look at raw
 * bytes. No state is kept between calls. A returned string_view points into the caller's bytes, so
 * those must outlive it.
 */
#include "ocr/text.h"

#include <cstdint>
#include <span>

#include "cos/utf8.h"

namespace dovel_ocr::text {
namespace {

struct Decoded {
    char32_t c = 0;
    std::size_t len = 0;  // 0 for an ill-formed sequence
    std::size_t bad = 1;  // the length of its ill-formed subpart
};

Decoded decode_at(std::string_view s, std::size_t i) {
    const auto step = dovel_cos::utf8::step(
        std::span(reinterpret_cast<const std::uint8_t*>(s.data()) + i, s.size() - i));
    if (!step.ok) return {0, 0, step.used};
    return {step.c, step.used, 0};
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
        // Copies the valid bytes gathered since run in one append, then the replacement; run
        // restarts after the bad part, so "a\xFFb" gives a, U+FFFD, b.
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
        // The decoded sequence must end exactly at end. In "a \x80" the step back lands on the
        // space, whose length 1 does not reach the end, so the stray byte counts as text and
        // nothing is cut.
        if (!d.len || k + d.len != end || !is_white_space(d.c)) break;
        end = k;
    }
    return s.substr(start, end - start);
}

bool has_white_space(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decode_at(s, i);
        if (d.len && is_white_space(d.c)) return true;
        // Ill-formed bytes are stepped over, so white space after them is still found.
        i += d.len ? d.len : d.bad;
    }
    return false;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view last_chars(std::string_view s, std::size_t count) {
    std::size_t i = s.size();
    while (i > 0 && count > 0) {
        --i;
        // Only bytes that start a sequence are counted, so the view never begins on a continuation
        // byte: the last character of "a\xC3\xA9" is both final bytes.
        if ((static_cast<std::uint8_t>(s[i]) & 0xC0) != 0x80) --count;
    }
    return s.substr(i);
}

}  // namespace dovel_ocr::text
