// Queries on a finished `Metrics`: splitting, measuring, decoding, encoding.
#include <set>

#include "cos/utf8.h"
#include "fonts/pdf/metrics.h"
#include "fonts/std14_metrics.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::pdf {

// With no CID ranges a code is its own CID. The result is null only when ranges exist and none is
// found for the code; width and has_outline then fall back to CID 0, while has_glyph answers
// false.
std::optional<std::uint32_t> Metrics::cid_of(std::uint32_t code) const {
    if (cid_ranges.items.empty()) return code;
    const CidRange* r = cid_ranges.find(code);
    if (!r) return std::nullopt;
    // The sum is made in 64 bits and clamped, so a large CID start cannot wrap to a small CID.
    // Code 0x105 in a range with low 0x100 and cid 40 gives 45.
    std::uint64_t cid = std::uint64_t{code >= r->low ? code - r->low : 0} + r->cid;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(cid, 0xFFFFFFFFu));
}

// Cuts the bytes into consecutive codes that cover the whole input. A code cut short by the end is
// still returned with its real length: five bytes under TwoByte give lengths 2, 2 and 1.
CodeList Metrics::codes(ByteView bytes) const {
    CodeList out;
    if (bytes.empty()) return out;
    out.reserve(bytes.size());
    const std::size_t len = bytes.size();
    std::size_t p = 0;
    while (p < len) {
        std::size_t g;
        switch (code_space.kind) {
            case Codes::OneByte: g = 1; break;
            case Codes::TwoByte: g = 2; break;
            default: {
                // This is the length used when no range matches. parse_cmap selects this kind only
                // with a non-empty list sorted by length, so front() exists there and is the
                // shortest range.
                g = code_space.ranges.front().n;
                for (const CodespaceRange& r : code_space.ranges) {
                    if (p + r.n > len) continue;
                    bool in = true;
                    // Each byte is held against its own bounds, not the code as one number. A
                    // range 8140 to 9FFC refuses 81FF, because FF is above FC, although 0x81FF
                    // lies between the two numerically.
                    for (std::size_t j = 0; j < r.n && in; ++j)
                        in = bytes[p + j] >= r.low[j] && bytes[p + j] <= r.high[j];
                    if (in) {
                        g = r.n;
                        break;
                    }
                }
            }
        }
        // The lower bound of 1 keeps the loop advancing even if a range has length 0; the upper
        // bound keeps subspan inside the input.
        std::size_t h = std::max<std::size_t>(1, std::min(g, len - p));
        out.emplace_back(code_of(bytes.subspan(p, h)), h);
        p += h;
    }
    return out;
}

double Metrics::width(std::uint32_t code) const {
    if (composite) {
        std::uint32_t cid = cid_of(code).value_or(0);
        // A width listed for one CID wins over a width range, and a range wins over the default.
        if (!cid_widths.empty()) {
            auto it = cid_widths.find(cid);
            if (it != cid_widths.end()) return it->second * scale;
        }
        if (const WidthRange* r = width_ranges.find(cid)) return r->width * scale;
        return default_width * scale;
    }
    // The first test keeps the unsigned subtraction from wrapping. With first_char 32 and 95
    // widths, codes 32 to 126 are answered here.
    if (code >= first_char && code - first_char < widths.size()) return widths[code - first_char] * scale;
    if (!std14) return default_width * scale;
    const std::uint16_t w =
        std14_widths_settled && code < std14_byte_widths.size() ? std14_byte_widths[code] : std14_width(code);
    // Zero means the face has no width for this code. Widths of the standard faces are in
    // thousandths and do not use scale.
    if (w == 0) return default_width * scale;
    return w / 1000.0;
}

// Finds the width by the character a code stands for: if code 1 has the encoding text "A", the
// entry for byte 65 is read. Symbol and ZapfDingbats are indexed by the code itself, as is a code
// whose text is not one WinAnsi character.
std::uint16_t Metrics::std14_width(std::uint32_t code) const {
    if (!std14) return 0;
    std::uint32_t byte = code;
    if (*std14 != Std14(Std14::Symbol) && *std14 != Std14(Std14::ZapfDingbats) &&
        !unicode.encoding_texts.empty()) {
        auto it = unicode.encoding_texts.find(code);
        if (it != unicode.encoding_texts.end()) {
            if (auto c = single_char(it->second))
                if (auto b = win_ansi_byte(*c)) byte = *b;
        }
    }
    if (byte > 255) return 0;
    return std14_metrics::WIDTHS[std14->index()][byte];
}

// Caches std14_width for the low codes. The values depend on std14 and unicode.encoding_texts, so
// this has to run again after either changes.
void Metrics::settle_std14_widths() {
    std14_widths_settled = false;
    if (!std14) return;
    for (std::uint32_t code = 0; code < std14_byte_widths.size(); ++code) std14_byte_widths[code] = std14_width(code);
    std14_widths_settled = true;
}

std::string Metrics::decode(ByteView bytes) const {
    std::string out;
    // A code without text adds nothing, so unreadable codes vanish from the result instead of
    // making it fail.
    for (auto [code, n] : codes(bytes))
        if (auto t = unicode.text(code)) out += *t;
    return out;
}

namespace {

bool unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool Metrics::has_glyph(std::uint32_t code) const {
    if (!composite) {
        // Outside the width list a glyph is assumed only if the font gave no widths at all and is
        // not a subset.
        if (code < first_char || code - first_char >= widths.size()) return widths.empty() && !subset;
        double w = widths[code - first_char];
        if (w > 0) return true;
        // A zero width counts as a missing glyph, except for code 32. In a subset, even that code
        // is refused when its text consists only of white space.
        if (code != 32) return false;
        if (!subset) return true;
        auto t = unicode.text(code);
        if (!t) return true;
        bool all_space = true;
        detail::for_each_char(*t, [&](char32_t c) { all_space = all_space && unicode_space(c); });
        return !all_space || t->empty();
    }
    auto cid = cid_of(code);
    // CID 0 is the .notdef glyph, so a code that maps to it shows nothing.
    if (!cid || *cid == 0) return false;
    if (cid_widths.contains(*cid)) return true;
    if (width_ranges.find(*cid)) return true;
    if (!subset) return true;
    // Without outline data, an explicit DW is the last sign that a subset's CID is present.
    if (outlines.empty()) return has_dw;
    // One bit per CID, 64 to a word: CID 130 is bit 2 of word 2.
    if (*cid / 64 < outlines.size()) return outlines[*cid / 64] >> (*cid % 64) & 1;
    return false;
}

bool Metrics::shows(std::uint32_t code, char32_t c) const {
    auto t = unicode.text(code);
    if (!t) return false;
    auto ch = single_char(*t);
    if (!ch || *ch != c) return false;
    return has_glyph(code);
}

// Null means there is no outline data to judge by, which differs from false, a CID whose bit is
// clear or lies beyond the bitmap.
std::optional<bool> Metrics::has_outline(std::uint32_t code) const {
    if (!composite || outlines.empty()) return std::nullopt;
    std::uint32_t cid = cid_of(code).value_or(0);
    if (cid / 64 < outlines.size()) return (outlines[cid / 64] >> (cid % 64) & 1) != 0;
    return false;
}

// All or nothing: one character without a code makes the whole result null. Empty text succeeds
// even on truncated metrics.
std::optional<Bytes> Metrics::encode(std::string_view text) const {
    if (text.empty()) return Bytes{};
    if (truncated) return std::nullopt;
    const std::size_t n = max_code_len == 0 ? 1 : std::min<std::size_t>(max_code_len, 4);
    // Without Unicode ranges every character's code is its encode-map
    // entry: no candidate sets are needed.
    if (unicode.ranges.empty()) {
        Bytes out;
        out.reserve(text.size() * n);
        bool ok = true;
        detail::for_each_char(text, [&](char32_t c) {
            if (!ok) return;
            auto it = encode_map.find(c);
            if (it == encode_map.end()) {
                ok = false;
                return;
            }
            // Codes are written high byte first: with n of 2, code 0x41 becomes 00 41.
            for (std::size_t k = n; k-- > 0;) out.push_back(static_cast<std::uint8_t>(it->second >> (8 * k)));
        });
        if (!ok) return std::nullopt;
        return out;
    }
    std::set<char32_t> distinct;
    detail::for_each_char(text, [&](char32_t c) { distinct.insert(c); });
    std::unordered_map<char32_t, std::uint32_t> cand;
    for (char32_t c : distinct) {
        auto it = encode_map.find(c);
        if (it != encode_map.end()) keep(cand, c, it->second);
    }
    for (const BfRange& r : unicode.ranges) {
        // A reversed range would make the unsigned span wrap to a huge value.
        if (r.last < r.first) continue;
        const std::uint32_t span = r.last - r.first;
        for (char32_t c : distinct) {
            std::optional<std::uint32_t> offset;
            if (r.units.size() == 2) {
                if (c <= 0xFFFF) continue;
                // Two units are a surrogate pair of which only the low one advances along the
                // range. If code 5 starts at D83D DE00, U+1F603 is D83D DE03, so the offset is 3
                // and the code 8.
                std::uint16_t hi = static_cast<std::uint16_t>(0xD800 + ((c - 0x10000) >> 10));
                std::uint16_t lo = static_cast<std::uint16_t>(0xDC00 + (c & 0x3FF));
                if (hi != r.units[0]) continue;
                offset = static_cast<std::uint16_t>(lo - r.units[1]);
            } else if (r.units.size() == 1) {
                // U+FFFD can stand for any lone surrogate in the range, so no subtraction finds
                // its offset; the range is searched for the first code that shows it.
                if (c == 0xFFFD) {
                    for (std::uint32_t o = 0; o <= span; ++o) {
                        std::uint16_t u = static_cast<std::uint16_t>(r.units[0] + o);
                        if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFD) {
                            if (shows(r.first + o, 0xFFFD)) {
                                offset = o;
                                break;
                            }
                        }
                        // With a span of 0xFFFFFFFF the loop condition is always true, and o would
                        // wrap to 0 and start again.
                        if (o == 0xFFFFFFFFu) break;
                    }
                    if (!offset) continue;
                } else if (c > 0xFFFF) {
                    continue;
                } else {
                    // A character below the range start wraps to a large offset, which the span
                    // test or the check by shows then has to reject.
                    offset = static_cast<std::uint16_t>(c - r.units[0]);
                }
            } else {
                continue;
            }
            std::uint64_t code = std::uint64_t{r.first} + *offset;
            if (code > 0xFFFFFFFFu || *offset > span) continue;
            // The offset is only arithmetic; shows confirms that the code decodes to this
            // character and has a glyph.
            if (shows(static_cast<std::uint32_t>(code), c)) keep(cand, c, static_cast<std::uint32_t>(code));
        }
    }
    Bytes out;
    bool ok = true;
    detail::for_each_char(text, [&](char32_t c) {
        if (!ok) return;
        auto it = cand.find(c);
        if (it == cand.end()) {
            ok = false;
            return;
        }
        for (std::size_t k = n; k-- > 0;) out.push_back(static_cast<std::uint8_t>(it->second >> (8 * k)));
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace dovel_fonts::pdf
