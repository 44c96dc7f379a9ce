/*
 * Writes ToUnicode CMaps as text and spells out Latin ligatures. to_unicode_cmap first drops the
 * entries it cannot map, then emits the header, the code space and the bfchar blocks, with
 * append_utf16_hex turning each UTF-8 text into its hexadecimal destination. ligature_letters is
 * independent of both and works directly on UTF-8 bytes.
 */
#include "fonts/to_unicode.h"

#include <algorithm>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "cos/utf8.h"

namespace dovel_fonts {

void append_utf16_hex(std::string& out, std::string_view text) {
    std::size_t units = 0;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty() && units < kMaxTextUnits) {
        auto step = dovel_cos::utf8::step(in);
        in = in.subspan(step.used);
        const char32_t c = step.c;
        // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
        // give D83D and lower ten DE00.
        if (c >= 0x10000) {
            fmt::format_to(std::back_inserter(out), "{:04X}{:04X}", 0xD800 + ((c - 0x10000) >> 10),
                           0xDC00 + ((c - 0x10000) & 0x3FF));
            units += 2;
        } else {
            fmt::format_to(std::back_inserter(out), "{:04X}", static_cast<std::uint32_t>(c));
            ++units;
        }
    }
}

std::string to_unicode_cmap(const std::vector<std::pair<std::uint32_t, std::string>>& entries,
                            std::size_t code_bytes) {
    // Any width other than 1 is written as two bytes.
    const bool one = code_bytes == 1;
    std::string out =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n";
    out += one ? "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n"
               : "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    const std::uint32_t widest = one ? 0xFF : 0xFFFF;
    // Filtered before writing because each block states its row count first. The pointers refer
    // into `entries`, which outlives them.
    std::vector<const std::pair<std::uint32_t, std::string>*> kept;
    for (const auto& e : entries)
        if (!e.second.empty() && e.first <= widest) kept.push_back(&e);
    // 250 kept entries give blocks of 100, 100 and 50; none gives no block at all.
    for (std::size_t i = 0; i < kept.size(); i += kBfcharBlock) {
        const std::size_t n = std::min(kBfcharBlock, kept.size() - i);
        fmt::format_to(std::back_inserter(out), "{} beginbfchar\n", n);
        for (std::size_t k = i; k < i + n; ++k) {
            // The number of digits must match the code space declared above.
            if (one)
                fmt::format_to(std::back_inserter(out), "<{:02X}> <", kept[k]->first);
            else
                fmt::format_to(std::back_inserter(out), "<{:04X}> <", kept[k]->first);
            append_utf16_hex(out, kept[k]->second);
            out += ">\n";
        }
        out += "endbfchar\n";
    }
    out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return out;
}

std::string ligature_letters(std::string_view text) {
    // U+FB00..U+FB06 are EF AC 80..86 in UTF-8.
    if (text.find("\xEF\xAC") == std::string_view::npos) return std::string(text);
    // Indexed by the third byte less 0x80: EF AC 83 gives entry 3, "ffi".
    static constexpr const char* kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
    std::string out;
    // Three bytes become two or three letters, so the result never outgrows the input.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xAC') {
            const auto last = static_cast<unsigned char>(text[i + 2]);
            if (last >= 0x80 && last <= 0x86) {
                out += kLetters[last - 0x80];
                i += 3;
                continue;
            }
        }
        // Other bytes, including a sequence cut short at the end, are copied unchanged.
        out += text[i++];
    }
    return out;
}

}  // namespace dovel_fonts
