/*
 * Converts Indic text between logical order and the order in which its glyphs are drawn. Both
 * directions decode the UTF-8 to code points, walk them once, move a pre-base vowel sign across
 * the consonant cluster next to it, and encode the result again. cluster_at decides for both how
 * far a sign moves; other characters keep their relative order.
 */
#include "edit/text/indic.h"

#include <unicode/utf8.h>

#include <vector>

namespace dovel_edit::text::indic {

namespace {

// Vowel signs drawn to the left of the consonant they follow.
bool pre_base(char32_t c) {
    switch (c) {
        case 0x093F:                              // Devanagari I
        case 0x09BF: case 0x09C7: case 0x09C8:    // Bengali I, E, AI
        case 0x0A3F:                              // Gurmukhi I
        case 0x0ABF:                              // Gujarati I
        case 0x0B47:                              // Oriya E
        case 0x0BC6: case 0x0BC7: case 0x0BC8:    // Tamil E, EE, AI
        case 0x0D46: case 0x0D47: case 0x0D48:    // Malayalam E, EE, AI
        case 0x0DD9: case 0x0DDA: case 0x0DDB:    // Sinhala
            return true;
        default: return false;
    }
}

// Consonants of the scripts above (and their nukta forms).
bool consonant(char32_t c) {
    // Each block starts on a multiple of 0x80, so clearing the low seven bits gives the block and
    // keeping them gives the letter's offset: U+0915 splits into 0x0900 and 0x15.
    const char32_t base = c & ~0x7Fu;
    if (base < 0x0900 || base > 0x0D80) return false;
    const char32_t off = c & 0x7F;
    return (off >= 0x15 && off <= 0x39) || (off >= 0x58 && off <= 0x5F);
}

bool virama(char32_t c) { return (c & 0x7F) == 0x4D && c >= 0x0900 && c < 0x0E00; }
bool nukta(char32_t c) { return (c & 0x7F) == 0x3C && c >= 0x0900 && c < 0x0E00; }

std::vector<char32_t> chars(std::string_view s) {
    std::vector<char32_t> out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s.data(), i, n, c);
        // U8_NEXT moves i past what it read and gives a negative value for ill-formed bytes, which
        // become U+FFFD; such input does not come back byte for byte.
        out.push_back(c < 0 ? 0xFFFD : static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(const std::vector<char32_t>& cs) {
    std::string out;
    out.reserve(cs.size() * 3);
    for (char32_t c : cs) {
        char buf[4];
        int32_t len = 0;
        UBool err = false;
        U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), err);
        if (!err) out.append(buf, static_cast<std::size_t>(len));
    }
    return out;
}

// The length of the consonant cluster starting at i (0 when none).
std::size_t cluster_at(const std::vector<char32_t>& cs, std::size_t i) {
    std::size_t j = i;
    if (j >= cs.size() || !consonant(cs[j])) return 0;
    ++j;
    while (true) {
        if (j < cs.size() && nukta(cs[j])) ++j;
        // A virama joins the cluster only with a consonant after it: U+0915 U+094D U+0937 gives 3,
        // while U+0915 U+094D alone gives 1 and the virama stays outside.
        if (j + 1 < cs.size() && virama(cs[j]) && consonant(cs[j + 1])) {
            j += 2;
            continue;
        }
        break;
    }
    return j - i;
}

}  // namespace

std::string to_visual(std::string_view text) {
    auto cs = chars(text);
    std::vector<char32_t> out;
    out.reserve(cs.size());
    for (std::size_t i = 0; i < cs.size();) {
        const std::size_t n = cluster_at(cs, i);
        // For U+0915 U+093F, n is 1: the sign is written first, then the consonant, and i advances
        // by 2 past both.
        if (n > 0 && i + n < cs.size() && pre_base(cs[i + n])) {
            out.push_back(cs[i + n]);
            out.insert(out.end(), cs.begin() + static_cast<std::ptrdiff_t>(i),
                       cs.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n + 1;
            continue;
        }
        out.push_back(cs[i]);
        ++i;
    }
    return utf8(out);
}

std::string to_logical(std::string_view text) {
    auto cs = chars(text);
    std::vector<char32_t> out;
    out.reserve(cs.size());
    for (std::size_t i = 0; i < cs.size();) {
        if (pre_base(cs[i])) {
            // At the end of the text i + 1 equals the size and cluster_at returns 0, so a sign
            // with no cluster after it is copied where it stands.
            const std::size_t n = cluster_at(cs, i + 1);
            if (n > 0) {
                out.insert(out.end(), cs.begin() + static_cast<std::ptrdiff_t>(i + 1),
                           cs.begin() + static_cast<std::ptrdiff_t>(i + 1 + n));
                out.push_back(cs[i]);
                i += n + 1;
                continue;
            }
        }
        out.push_back(cs[i]);
        ++i;
    }
    return utf8(out);
}

}  // namespace dovel_edit::text::indic
