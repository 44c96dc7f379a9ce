/*
 * Keeps one character in a dictionary's DVUndrawn entry, finds the first character the standard
 * fonts can't draw and words the message about it. set_undrawn_mark and undrawn_mark are a pair:
 * what one encodes as a PDF text string, the other decodes. The messages and shown_character share
 * one escaping routine, so a character looks the same in both.
 */
#include "fonts/undrawn.h"

#include <fmt/format.h>

#include "cos/utf8.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts {

namespace {

// Characters written as escapes inside a quoted character: controls, the
// invisible format characters, surrogates and non-characters.
bool unprintable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c == 0xAD || c == 0x061C || c == 0x180E) return true;
    if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return true;
    if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB)) return true;
    if (c >= 0xD800 && c <= 0xDFFF) return true;
    // The mask catches the last two code points of every plane: 0x1FFFE & 0xFFFE is 0xFFFE, and so
    // is 0x1FFFF & 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE || (c >= 0xFDD0 && c <= 0xFDEF)) return true;
    return c > 0x10FFFF;
}

std::string escaped(char32_t c) {
    switch (c) {
        case U'\t': return "\\t";
        case U'\n': return "\\n";
        case U'\r': return "\\r";
        case U'\\': return "\\\\";
        case U'"': return "\\\"";
        case U'\'': return "\\'";
        default: break;
    }
    if (unprintable(c)) return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    std::string out;
    dovel_cos::utf8::append(c, out);
    return out;
}

}  // namespace

std::optional<char32_t> undrawn_mark(const dovel_cos::object::Dict& dict) {
    const auto* entry = dict.get("DVUndrawn");
    const auto* text = entry ? entry->as_string() : nullptr;
    if (!text) return std::nullopt;
    const std::string utf8 = text->to_text();
    if (utf8.empty()) return std::nullopt;
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(utf8.data()),
                                     utf8.size());
    // Decodes just the first character; any text after it is ignored.
    return dovel_cos::utf8::step(in).c;
}

void set_undrawn_mark(dovel_cos::object::Dict& dict, std::optional<char32_t> c) {
    using dovel_cos::object::Object;
    using dovel_cos::object::PdfString;
    if (!c) {
        dict.remove("DVUndrawn");
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (*c >= 0x20 && *c <= 0x7E) {
        bytes.push_back(static_cast<std::uint8_t>(*c));
    } else {
        // Not a scalar value: the replacement character stands in.
        const char32_t v = (*c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) ? 0xFFFD : *c;
        auto put = [&](std::uint32_t unit) {
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
            bytes.push_back(static_cast<std::uint8_t>(unit));
        };
        put(0xFEFF);
        // Beyond U+FFFF a surrogate pair is needed. For U+1F600 the rest is 0xF600: its upper
        // bits, 0x3D, give D83D and its low ten, 0x200, give DE00.
        if (v >= 0x10000) {
            put(0xD800 + ((v - 0x10000) >> 10));
            put(0xDC00 + ((v - 0x10000) & 0x3FF));
        } else {
            put(v);
        }
    }
    dict.set("DVUndrawn", Object(PdfString(std::move(bytes))));
}

std::optional<char32_t> first_undrawable(std::string_view text) {
    std::optional<char32_t> found;
    detail::for_each_char(text, [&](char32_t c) {
        // The walk has no early exit, so testing found first keeps later characters from replacing
        // the first one.
        if (found || c == U'\t' || c == U'\n' || c == U'\r' || win_ansi_byte(c)) return;
        found = c;
    });
    return found;
}

std::string undrawable_message(std::string_view place, char32_t c) {
    // The code is padded to at least four digits: U+000A, but U+1F600.
    return fmt::format(
        "the standard fonts can't draw \"{}\" (U+{:04X}) in {}; only Western European characters can be "
        "written there for now",
        escaped(c), static_cast<std::uint32_t>(c), place);
}

std::string shown_character(char32_t c) { return escaped(c); }

}  // namespace dovel_fonts
