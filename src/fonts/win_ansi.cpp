/*
 * Turns UTF-8 text into WinAnsi bytes, PDF literal strings or Unicode CMap codes, and measures it
 * in Helvetica or a CJK font. Text functions walk their input with detail::for_each_char, which
 * hands out one code point at a time and gives U+FFFD for ill-formed parts. Encoding, checking and
 * measuring all rest on win_ansi_char, so a measured width matches the bytes win_ansi writes, its
 * "?" substitutes included. No state is kept between calls.
 */
#include "fonts/win_ansi.h"

#include "fonts/std14_metrics.h"

namespace dovel_fonts {

std::optional<std::uint8_t> win_ansi_byte(char32_t c) {
    // Both ranges map to themselves. U+007F to U+009F lie between them and have no case below, so
    // they get no byte.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    switch (c) {
        case 0x20AC: return 0x80;
        case 0x201A: return 0x82;
        case 0x0192: return 0x83;
        case 0x201E: return 0x84;
        case 0x2026: return 0x85;
        case 0x2020: return 0x86;
        case 0x2021: return 0x87;
        case 0x02C6: return 0x88;
        case 0x2030: return 0x89;
        case 0x0160: return 0x8A;
        case 0x2039: return 0x8B;
        case 0x0152: return 0x8C;
        case 0x017D: return 0x8E;
        case 0x2018: return 0x91;
        case 0x2019: return 0x92;
        case 0x201C: return 0x93;
        case 0x201D: return 0x94;
        case 0x2022: return 0x95;
        case 0x2013: return 0x96;
        case 0x2014: return 0x97;
        case 0x02DC: return 0x98;
        case 0x2122: return 0x99;
        case 0x0161: return 0x9A;
        case 0x203A: return 0x9B;
        case 0x0153: return 0x9C;
        case 0x017E: return 0x9E;
        case 0x0178: return 0x9F;
        default: return std::nullopt;
    }
}

std::optional<std::uint8_t> win_ansi_char(char32_t c) {
    // Tab is the one control character let through; LF and CR still have no byte and turn into "?"
    // in win_ansi.
    if (c == U'\t') return 0x20;
    return win_ansi_byte(c);
}

bool win_ansi_encodable(char32_t c) { return win_ansi_char(c).has_value(); }

std::optional<char32_t> first_non_win_ansi(std::string_view text) {
    std::optional<char32_t> found;
    detail::for_each_char(text, [&](char32_t c) {
        // for_each_char can't stop early, so the !found test is what keeps a later character from
        // replacing the first.
        if (!found && !win_ansi_encodable(c)) found = c;
    });
    return found;
}

bool fits_win_ansi(std::string_view text) { return !first_non_win_ansi(text).has_value(); }

Bytes win_ansi(std::string_view text) {
    Bytes out;
    // A character takes at least one byte of UTF-8, so the input size is enough room.
    out.reserve(text.size());
    detail::for_each_char(text, [&](char32_t c) { out.push_back(win_ansi_char(c).value_or('?')); });
    return out;
}

Bytes literal(std::span<const std::uint8_t> bytes) {
    Bytes out;
    out.reserve(bytes.size() + 2);
    out.push_back('(');
    for (std::uint8_t b : bytes) {
        switch (b) {
            case 0x0A: out.push_back('\\'); out.push_back('n'); break;
            case 0x0D: out.push_back('\\'); out.push_back('r'); break;
            // Escaping each parenthesis avoids having to check that they balance: a(b becomes
            // (a\(b).
            case '(': case ')': case '\\': out.push_back('\\'); out.push_back(b); break;
            default: out.push_back(b);
        }
    }
    out.push_back(')');
    return out;
}

namespace {

std::uint32_t helvetica_units(char32_t c) {
    // In thousandths of the font size. A character without a byte has the width of "?", since that
    // is what gets shown.
    return std14_metrics::WIDTHS[0][win_ansi_char(c).value_or('?')];
}

bool half_width(char32_t c) { return (c >= 0xFF61 && c <= 0xFFDC) || (c >= 0xFFE8 && c <= 0xFFEE); }

bool wide(char32_t c) {
    struct R { char32_t lo, hi; };
    // Bounds are inclusive. The two ranges around U+FF00 leave out what half_width covers, so no
    // character is in both sets.
    static constexpr R kWide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD}};
    for (const R& r : kWide)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

}  // namespace

double helvetica_width(std::string_view text, double size) {
    // Summing whole units keeps rounding out of the loop: "A" is 667 units, so 6.67 at size 10.
    std::uint64_t sum = 0;
    detail::for_each_char(text, [&](char32_t c) { sum += helvetica_units(c); });
    return size * static_cast<double>(sum) / 1000.0;
}

double cjk_width(std::string_view text, double size) {
    double total = 0;
    detail::for_each_char(text, [&](char32_t c) {
        // At size 10, U+FF71 adds 5, U+4E2D adds 10 and "A" adds 6.67. A character in neither set
        // and without a WinAnsi byte counts as "?".
        if (half_width(c)) total += 0.5 * size;
        else if (wide(c)) total += size;
        else total += size * helvetica_units(c) / 1000.0;
    });
    return total;
}

std::optional<UnicodeCMap> UnicodeCMap::from_name(std::span<const std::uint8_t> name) {
    return from_name(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
}

std::optional<UnicodeCMap> UnicodeCMap::from_name(std::string_view name) {
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    if (!dovel_cos::utf8::valid(bytes) || name.size() <= 2 || !name.starts_with("Uni") ||
        !name.ends_with("-H"))
        return std::nullopt;
    std::size_t start = 0;
    // Tries the parts between dashes in turn, case-sensitively, and the first known form decides:
    // UniJIS-UCS2-HW-H stops at its second part. The last part has no dash after it and ends the
    // loop.
    while (start <= name.size()) {
        std::size_t dash = name.find('-', start);
        std::string_view part = name.substr(start, dash == std::string_view::npos ? name.npos : dash - start);
        if (part == "UCS2") return UnicodeCMap(Ucs2);
        if (part == "UTF16") return UnicodeCMap(Utf16);
        if (part == "UTF8") return UnicodeCMap(Utf8);
        if (part == "UTF32") return UnicodeCMap(Utf32);
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    return std::nullopt;
}

Bytes UnicodeCMap::encode(std::string_view text) const {
    Bytes out;
    out.reserve(text.size() * 2);
    // Writes the high byte first; anything above 16 bits is cut off, so callers split larger
    // values.
    auto put16 = [&](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u >> 8));
        out.push_back(static_cast<std::uint8_t>(u));
    };
    detail::for_each_char(text, [&](char32_t c) {
        if (c == U'\t') c = U' ';
        switch (form_) {
            case Ucs2:
                put16(c > 0xFFFF ? 0x3F : c);
                break;
            case Utf16:
                if (c > 0xFFFF) {
                    // U+1F600 less 0x10000 is 0xF600, whose top bits give 0xD83D. The low ten bits
                    // are the same with or without that subtraction, so the next line takes them
                    // from c directly: 0xDE00.
                    put16(0xD800 + ((c - 0x10000) >> 10));
                    put16(0xDC00 + (c & 0x3FF));
                } else {
                    put16(c);
                }
                break;
            case Utf8: {
                std::string s;
                dovel_cos::utf8::append(c, s);
                out.insert(out.end(), s.begin(), s.end());
                break;
            }
            case Utf32:
                put16(c >> 16);
                put16(c & 0xFFFF);
                break;
        }
    });
    return out;
}

std::optional<char32_t> UnicodeCMap::first_unencodable(std::string_view text) const {
    if (form_ != Ucs2) return std::nullopt;
    std::optional<char32_t> found;
    detail::for_each_char(text, [&](char32_t c) {
        // The same limit at which encode falls back to "?", so a caller can detect the loss
        // beforehand.
        if (!found && c > 0xFFFF) found = c;
    });
    return found;
}

}  // namespace dovel_fonts
