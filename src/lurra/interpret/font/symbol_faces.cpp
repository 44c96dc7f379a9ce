/*
 * Turns a font's name into one of a few symbol faces, and a glyph code of such a face into a
 * Unicode character. The face that face_of finds is what text_of and character work from: text_of
 * decides whether a glyph's present text stands or is replaced, and asks character for the
 * replacement. character answers from code ranges, from the constant tables or, for Symbol,
 * through a glyph name. No state is kept between calls, and a code without an answer gives
 * nullopt, on which text_of falls back to the text it was given.
 */
#include "lurra/interpret/font/symbol_faces.h"

#include <array>
#include <utility>

#include "lurra/interpret/font/encoding.h"
#include "lurra/interpret/font/glyph_names.h"

namespace lurra_interpret::font::symbol_faces {

namespace {

using Entry = std::pair<std::uint8_t, char32_t>;

// Wingdings: the codes whose glyphs Unicode holds (the others, the
// face's own ornaments and pictures, are left out).
constexpr Entry kWingdings[] = {
    {0x21, U'\u270F'}, {0x22, U'\u2702'}, {0x23, U'\u2701'}, {0x28, U'\u260E'}, {0x29, U'\u2706'},
    {0x2A, U'\u2709'}, {0x36, U'\u231B'}, {0x3E, U'\u2707'}, {0x3F, U'\u270D'}, {0x41, U'\u270C'},
    {0x42, U'\U0001F44C'}, {0x43, U'\U0001F44D'}, {0x44, U'\U0001F44E'}, {0x45, U'\u261C'}, {0x46, U'\u261E'},
    {0x47, U'\u261D'}, {0x48, U'\u261F'}, {0x4A, U'\u263A'}, {0x4B, U'\U0001F610'}, {0x4C, U'\u2639'},
    {0x4D, U'\U0001F4A3'}, {0x4E, U'\u2620'}, {0x51, U'\u2708'}, {0x52, U'\u263C'}, {0x54, U'\u2744'},
    {0x56, U'\u271E'}, {0x58, U'\u2720'}, {0x59, U'\u2721'}, {0x5A, U'\u262A'}, {0x5B, U'\u262F'},
    {0x5C, U'\u0950'}, {0x5D, U'\u2638'}, {0x6C, U'\u25CF'}, {0x6E, U'\u25A0'}, {0x6F, U'\u25A1'},
    {0x71, U'\u2751'}, {0x72, U'\u2752'}, {0x73, U'\u2B27'}, {0x74, U'\u29EB'}, {0x75, U'\u25C6'},
    {0x76, U'\u2756'}, {0x77, U'\u2B25'}, {0x78, U'\u2327'}, {0x7A, U'\u2318'}, {0x80, U'\u24EA'},
    {0x8B, U'\u24FF'}, {0x9E, U'\u00B7'}, {0x9F, U'\u2022'}, {0xA0, U'\u25AA'}, {0xA1, U'\u25CB'},
    {0xA4, U'\u25C9'}, {0xA5, U'\u25CE'}, {0xA7, U'\u25AA'}, {0xA8, U'\u2610'}, {0xAA, U'\u2726'},
    {0xAB, U'\u2605'}, {0xAC, U'\u2736'}, {0xAD, U'\u2734'}, {0xAE, U'\u2739'}, {0xAF, U'\u2735'},
    {0xB1, U'\u2316'}, {0xB2, U'\u27E1'}, {0xB3, U'\u2311'}, {0xB5, U'\u272A'}, {0xB6, U'\u2730'},
    {0xD5, U'\u232B'}, {0xD6, U'\u2326'}, {0xDF, U'\u2190'}, {0xE0, U'\u2192'}, {0xE1, U'\u2191'},
    {0xE2, U'\u2193'}, {0xE3, U'\u2196'}, {0xE4, U'\u2197'}, {0xE5, U'\u2199'}, {0xE6, U'\u2198'},
    {0xE7, U'\u2B05'}, {0xE8, U'\u27A1'}, {0xE9, U'\u2B06'}, {0xEA, U'\u2B07'}, {0xEB, U'\u2B09'},
    {0xEC, U'\u2B08'}, {0xED, U'\u2B0B'}, {0xEE, U'\u2B0A'}, {0xEF, U'\u21E6'}, {0xF0, U'\u21E8'},
    {0xF1, U'\u21E7'}, {0xF2, U'\u21E9'}, {0xF3, U'\u2B04'}, {0xF4, U'\u21F3'}, {0xF5, U'\u2B01'},
    {0xF6, U'\u2B00'}, {0xF7, U'\u2B03'}, {0xF8, U'\u2B02'}, {0xFB, U'\u2717'}, {0xFC, U'\u2714'},
    {0xFD, U'\u2612'}, {0xFE, U'\u2611'},
};

// Wingdings 2: its check marks and ballot boxes.
constexpr Entry kWingdings2[] = {
    {0x4F, U'\u2717'}, {0x50, U'\u2713'}, {0x52, U'\u2611'}, {0x54, U'\u2612'}, {0xA3, U'\u2610'},
};

// Wingdings 3: its triangles.
constexpr Entry kWingdings3[] = {
    {0x70, U'\u25B2'}, {0x71, U'\u25BC'}, {0x72, U'\u25B3'}, {0x73, U'\u25BD'}, {0x74, U'\u25C0'}, {0x75, U'\u25B6'},
    {0x76, U'\u25C1'}, {0x77, U'\u25B7'}, {0x78, U'\u25E3'}, {0x79, U'\u25E2'}, {0x7A, U'\u25E4'}, {0x7B, U'\u25E5'},
};

// Webdings: its check mark, cross and the player's triangles.
constexpr Entry kWebdings[] = {
    {0x33, U'\u25C0'}, {0x34, U'\u25B6'}, {0x35, U'\u25B2'}, {0x36, U'\u25BC'}, {0x61, U'\u2713'}, {0x72, U'\u2715'},
};

// N is deduced from the array, so tables of different lengths share this scan. It is linear and
// the first match wins; a table need not be sorted.
template <std::size_t N>
std::optional<char32_t> find(const Entry (&table)[N], std::uint8_t code) {
    for (const auto& [c, u] : table)
        if (c == code) return u;
    return std::nullopt;
}

}  // namespace

Face face_of(std::string_view base_font) {
    // "ABCDEF+Wingdings2" has '+' at index 6, so seven characters go and "Wingdings2" stays. The
    // size is tested first to keep the index in range.
    if (base_font.size() > 7 && base_font[6] == '+') base_font.remove_prefix(7);
    std::string k;
    // Both "Wingdings-Regular" and "Wingdings Regular" become "wingdingsregular"; a comma ends the
    // name, so "Wingdings,Bold" becomes "wingdings".
    for (const char c : base_font) {
        if (c == ',') break;
        if (c >= 'A' && c <= 'Z') k.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) k.push_back(c);
    }
    // The whole remainder after the stem must be a known style: "symbolmt" leaves "mt" and
    // matches, "wingdings3" against "wingdings" leaves "3" and does not. A longer name that merely
    // starts like a face is thus refused.
    auto styled = [&](std::string_view stem) {
        if (!k.starts_with(stem)) return false;
        const std::string_view rest = std::string_view(k).substr(stem.size());
        for (std::string_view style : {"", "regular", "bold", "italic", "bolditalic", "mt", "ps"})
            if (rest == style) return true;
        return false;
    };
    if (styled("wingdings3")) return Face::Wingdings3;
    if (styled("wingdings2")) return Face::Wingdings2;
    if (styled("wingdings")) return Face::Wingdings;
    if (styled("webdings")) return Face::Webdings;
    if (styled("symbol")) return Face::Symbol;
    return Face::None;
}

std::optional<char32_t> character(Face face, std::uint8_t code) {
    switch (face) {
        case Face::None: return std::nullopt;
        case Face::Wingdings:
            // The zodiac's signs, the circled digits one to ten and their
            // negative forms run in Unicode's order.
            if (code >= 0x5E && code <= 0x69) return static_cast<char32_t>(0x2648 + code - 0x5E);
            // 0x81 gives U+2460 and 0x8A gives U+2469. The zeros at 0x80 and 0x8B lie outside both
            // runs of digits and come from the table.
            if (code >= 0x81 && code <= 0x8A) return static_cast<char32_t>(0x2460 + code - 0x81);
            if (code >= 0x8C && code <= 0x95) return static_cast<char32_t>(0x2776 + code - 0x8C);
            // Twelve clock faces, one to twelve o'clock: 0xB7 gives U+1F550, 0xC2 gives U+1F55B.
            if (code >= 0xB7 && code <= 0xC2) return static_cast<char32_t>(0x1F550 + code - 0xB7);
            return find(kWingdings, code);
        case Face::Wingdings2: return find(kWingdings2, code);
        case Face::Wingdings3: return find(kWingdings3, code);
        case Face::Webdings: return find(kWebdings, code);
        case Face::Symbol: {
            // Symbol goes in two steps, code to glyph name and name to character; a code without a
            // name ends here.
            const auto name = generated::symbol::SYMBOL(code);
            if (!name) return std::nullopt;
            return glyph_name_to_unicode(*name);
        }
    }
    return std::nullopt;
}

std::optional<std::u32string> text_of(Face face, std::uint32_t code, std::optional<std::u32string> text,
                                      bool guessed) {
    if (face == Face::None) return text;
    // U+F0FC less 0xF000 is 0xFC, for Wingdings the check mark U+2714. The range leaves 0x20 to
    // 0xFF, which fits the cast. This case comes before `code` and `guessed`: if the face has no
    // character for the low byte, the private-use text is returned and `code` is not tried.
    if (text && text->size() == 1 && (*text)[0] >= 0xF020 && (*text)[0] <= 0xF0FF) {
        if (const auto c = character(face, static_cast<std::uint8_t>((*text)[0] - 0xF000))) return std::u32string(1, *c);
        return text;
    }
    // The bound guards the cast: without it code 0x1FC would be cut to 0xFC and read as another
    // glyph. A text that is neither empty nor guessed is kept.
    if ((!text || text->empty() || guessed) && code <= 0xFF)
        if (const auto c = character(face, static_cast<std::uint8_t>(code))) return std::u32string(1, *c);
    return text;
}

}  // namespace lurra_interpret::font::symbol_faces
