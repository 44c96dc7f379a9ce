/*
 * Collects break offsets in two ways and merges them: breaks tests each pair of neighbouring
 * characters for a CJK one, and, if the text holds Thai, adds the ICU boundaries that thai_breaks
 * lets through. Both ways decode the UTF-8 text with chars, so that results are byte offsets and
 * not character counts, and both ask allowed whether the pair may be parted.
 */
#include "edit/linebreak.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "fonts/line_breaks.h"

namespace dovel_edit::linebreak {

namespace {

bool cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x30FF) ||
           (c >= 0x3190 && c <= 0x31FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

bool thai(char32_t c) { return c >= 0x0E01 && c <= 0x0E5B; }

bool no_break_before(char32_t c) {
    static constexpr char32_t kSingles[] = {
        0x21,   0x25,   0x29,   0x2C,   0x2E,   0x3A,   0x3B,   0x3F,   0x5D,   0x7D,   0xB0,   0xBB,
        0x2010, 0x2013, 0x2019, 0x201D, 0x2030, 0x203C, 0x2047, 0x2048, 0x2049, 0x2103, 0x3005, 0x3006,
        0x3009, 0x300B, 0x300D, 0x300F, 0x3011, 0x3015, 0x3017, 0x3019, 0x301C, 0x301E, 0x301F, 0x303B,
        0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087, 0x308E, 0x3095, 0x3096,
        0x30A0, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7, 0x30EE, 0x30F5,
        0x30F6, 0xFF01, 0xFF05, 0xFF09, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF1F, 0xFF3D, 0xFF5D, 0xFF5E,
        0xFF60, 0xFF61, 0xFF70, 0xFF9E, 0xFF9F};
    if ((c >= 0x3000 && c <= 0x3003) || (c >= 0x309B && c <= 0x309E) || (c >= 0x30FB && c <= 0x30FE) ||
        (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF63 && c <= 0xFF65) || (c >= 0xFF67 && c <= 0xFF6F))
        return true;
    return std::find(std::begin(kSingles), std::end(kSingles), c) != std::end(kSingles);
}

bool no_break_after(char32_t c) {
    static constexpr char32_t kSingles[] = {0x24,   0x28,   0x5B,   0x7B,   0xA3,   0xA5,   0xAB,
                                            0x2018, 0x201C, 0x20AC, 0x3008, 0x300A, 0x300C, 0x300E,
                                            0x3010, 0x3014, 0x3016, 0x3018, 0x301D, 0xFF04, 0xFF08,
                                            0xFF3B, 0xFF5B, 0xFF5F, 0xFF62, 0xFFE1, 0xFFE5};
    return std::find(std::begin(kSingles), std::end(kSingles), c) != std::end(kSingles);
}

bool thai_no_break_before(char32_t c) { return (c >= 0x0E2F && c <= 0x0E3A) || (c >= 0x0E45 && c <= 0x0E4E); }
bool thai_no_break_after(char32_t c) { return c >= 0x0E40 && c <= 0x0E44; }

// The break rule between b (before) and a (after).
bool allowed(char32_t b, char32_t a) {
    return !no_break_before(a) && !no_break_after(b) && !thai_no_break_before(a) && !thai_no_break_after(b);
}

// Each character with its byte offset.
std::vector<std::pair<std::size_t, char32_t>> chars(std::string_view s) {
    std::vector<std::pair<std::size_t, char32_t>> out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        out.emplace_back(static_cast<std::size_t>(at), c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}


}  // namespace

std::vector<std::size_t> thai_breaks(std::string_view text) {
    std::vector<std::size_t> out;
    const auto cs = chars(text);
    for (const std::size_t at : dovel_fonts::line_breaks::icu_boundaries(text)) {
        // The offsets in cs ascend, so a binary search finds the character starting at the
        // boundary. Boundaries at the text's start or end, or inside a character, are dropped; the
        // start must go because std::prev needs a character before it.
        auto pos = std::lower_bound(cs.begin(), cs.end(), at, [](const auto& e, std::size_t v) { return e.first < v; });
        if (pos == cs.end() || pos->first != at || pos == cs.begin()) continue;
        const char32_t a = pos->second, b = std::prev(pos)->second;
        // One Thai neighbour is enough, so a boundary between a Thai and a Latin word counts,
        // while one between two Latin words does not.
        if ((thai(a) || thai(b)) && allowed(b, a)) out.push_back(at);
    }
    return out;
}

std::vector<std::size_t> breaks(std::string_view text) {
    std::vector<std::size_t> out;
    const auto cs = chars(text);
    for (std::size_t i = 1; i < cs.size(); ++i) {
        // One CJK neighbour is enough, so Latin text touching an ideograph may break there.
        const char32_t b = cs[i - 1].second, a = cs[i].second;
        if ((cjk(b) || cjk(a)) && allowed(b, a)) out.push_back(cs[i].first);
    }
    if (std::any_of(cs.begin(), cs.end(), [](const auto& e) { return thai(e.second); })) {
        auto t = thai_breaks(text);
        out.insert(out.end(), t.begin(), t.end());
    }
    // The Thai offsets were appended after the others, and a place between a Thai and a CJK
    // character can be in both lists; sorting first brings such duplicates together for
    // std::unique.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace dovel_edit::linebreak
