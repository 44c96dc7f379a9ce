/*
 * Packs glyphs into Type 3 fonts of up to 255 codes and picks the face for a text. Both adders
 * only append to the shared `fonts` vector, so an Entry already handed out keeps its meaning.
 * add_glyph gets its outline from the caller, question_mark fetches its own from the face, and
 * either returns none with the plan unchanged.
 */
#include "fonts/plan.h"

#include "fonts/win_ansi.h"

namespace dovel_fonts::plan {

std::optional<std::size_t> TextPlan::current_font(const trelk::TrelkFont& face) const {
    // Searched from the back: a face gets a new font only once its last one is full, so the last
    // match is the one that may have room.
    for (std::size_t i = fonts.size(); i-- > 0;)
        if (fonts[i].face == face) return i;
    return std::nullopt;
}

std::optional<Entry> TextPlan::find(std::size_t font, char32_t c) const {
    const auto& glyphs = fonts[font].glyphs;
    // Index 0 is code 1 and index 254 is code 255, the largest a uint8_t holds.
    for (std::size_t k = 0; k < glyphs.size(); ++k)
        if (glyphs[k].character == c) return Entry{font, static_cast<std::uint8_t>(k + 1)};
    return std::nullopt;
}

std::optional<Entry> TextPlan::add_glyph(const trelk::TrelkFont& face, char32_t c,
                                         const script::GlyphOutline& glyph) {
    // Full fonts are searched too, or a repeated character would be planned again after a later
    // font opened.
    for (std::size_t i = 0; i < fonts.size(); ++i)
        if (fonts[i].face == face)
            if (auto known = find(i, c)) return known;
    auto font = current_font(face);
    if (!font || fonts[*font].glyphs.size() >= kMaxFontGlyphs) {
        if (fonts.size() >= kMaxPlanFonts) return std::nullopt;
        fonts.push_back(PlannedType3{face, {}, {}, std::nullopt});
        font = fonts.size() - 1;
    }
    // Bound only after the push_back above, which may reallocate `fonts`.
    auto& glyphs = fonts[*font].glyphs;
    glyphs.push_back({c, glyph.contours, glyph.advance, glyph.x0, glyph.y0, glyph.x1, glyph.y1});
    return Entry{*font, static_cast<std::uint8_t>(glyphs.size())};
}

std::optional<Entry> TextPlan::question_mark(const trelk::TrelkFont& face, bool previous_same_face,
                                             std::size_t previous_font) {
    if (previous_same_face && previous_font < fonts.size() && fonts[previous_font].face == face)
        if (auto known = find(previous_font, U'?')) return known;
    const auto font = current_font(face);
    if (!font) return std::nullopt;
    // Other fonts of the face are not searched, so a face can hold a "?" in several fonts.
    if (auto known = find(*font, U'?')) return known;
    auto glyph = script::glyph_in_face(face, U'?');
    if (!glyph) return std::nullopt;
    std::size_t target = *font;
    if (fonts[target].glyphs.size() >= kMaxFontGlyphs) {
        if (fonts.size() >= kMaxPlanFonts) return std::nullopt;
        fonts.push_back(PlannedType3{face, {}, {}, std::nullopt});
        target = fonts.size() - 1;
    }
    auto& glyphs = fonts[target].glyphs;
    glyphs.push_back({U'?', glyph->contours, glyph->advance, glyph->x0, glyph->y0, glyph->x1, glyph->y1});
    return Entry{target, static_cast<std::uint8_t>(glyphs.size())};
}

std::vector<trelk::TrelkFont> document_faces() {
    auto faces = trelk::document_faces();
    if (faces.size() > 1) faces.resize(1);
    return faces;
}

std::optional<std::size_t> choose_face(std::span<const trelk::TrelkFont> faces, std::string_view text) {
    std::optional<std::size_t> best;
    std::size_t best_count = 0;
    std::size_t total = 0;
    detail::for_each_char(text, [&](char32_t) { ++total; });
    for (std::size_t i = 0; i < faces.size(); ++i) {
        std::size_t count = 0;
        detail::for_each_char(text, [&](char32_t c) { count += trelk::face_has(faces[i], c) ? 1 : 0; });
        // For an empty text both counts are 0, so the first face is returned.
        if (count == total) return i;
        // `!best` lets a face with no matching character be chosen when none does better.
        if (!best || count > best_count) {
            best = i;
            best_count = count;
        }
    }
    return best;
}

}  // namespace dovel_fonts::plan
