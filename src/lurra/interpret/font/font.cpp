/*
 * Carries a shown character code from string bytes to a placed glyph. Font::read_code splits the
 * string, map_code turns the code into a glyph id, and get_glyph joins that id with the text
 * state's transform. Each Font operation dispatches on the variant index: 0 Type 1, 1 TrueType, 2
 * Type 0, 3 Type 3. Simple fonts keep their answers per code in a shared memo, which the const
 * methods fill on first use.
 */
#include "lurra/interpret/font/font.h"

#include "lurra/interpret/context.h"

namespace lurra_interpret::font {

CodeRead read_cmap_code(const cmap::CMap& encoding, std::span<const std::uint8_t> bytes, std::size_t pos) {
    // The length is 1 even past the end, so a caller that steps by it always moves forward.
    if (pos >= bytes.size()) return {0, 1};
    std::uint32_t code = 0;
    // The value grows by one byte a turn and the shortest match wins: for bytes 81 40, 0x81 is
    // tried as a one-byte code, then 0x8140 as a two-byte code. The second condition stops at the
    // end of the string.
    for (std::size_t n = 1; n <= 4 && pos + n <= bytes.size(); ++n) {
        code = code << 8 | bytes[pos + n - 1];
        if (encoding.lookup_cid(code, static_cast<int>(n))) return {code, static_cast<std::uint32_t>(n)};
    }
    // One unmapped byte is given up as code 0, and reading can resume at the byte after it.
    return {0, 1};
}

std::optional<std::uint32_t> cid_of_code(const cmap::CMap& encoding, std::uint32_t code) {
    // The byte length is not passed in, so a value mapped at several lengths gets the CID of the
    // shortest.
    for (int n = 1; n <= 4; ++n)
        if (auto cid = encoding.lookup_cid(code, n)) return cid;
    return std::nullopt;
}

// The matrix product written out. With an identity text matrix, size 12 and scaling 100, sx and sy
// are 0.012, so x = 500 moves the origin by 6. Horizontal scaling affects only a and b, and
// through them the x displacement; rise goes in unscaled, along the text matrix's second row.
Affine glyph_transform(const GlyphPlacement& p, double x, double y) {
    const auto& m = p.text_matrix.m;
    const float th = p.horizontal_scaling / 100.0f;
    const double sx = 0.001 * double{p.font_size} * double{th};
    const double sy = 0.001 * double{p.font_size};
    const double a = sx * m[0], b = sx * m[1], c = sy * m[2], d = sy * m[3];
    const double rise = p.rise;
    return Affine{{a, b, c, d, m[4] + rise * m[2] + x * a + y * c, m[5] + rise * m[3] + x * b + y * d}};
}

cache::Key128 glyph_identifier_key(std::uint32_t glyph_id, const cache::Key128& font_key) {
    return cache::KeyHasher().u32(glyph_id).u64(font_key.lo).u64(font_key.hi).finish();
}

cache::Key128 affine_cache_key(const Affine& t) {
    cache::KeyHasher h;
    h.u64(6);
    for (double v : t.m) h.f64(v);
    return h.finish();
}

CodeRead Font::read_code(std::span<const std::uint8_t> bytes, std::size_t pos) const {
    if (const auto* t0 = as<cid::Type0Font>()) return read_cmap_code(t0->encoding, bytes, pos);
    if (pos >= bytes.size()) return {0, 1};
    return {bytes[pos], 1};
}

Font::Font(Variant v, const cache::Key128& key) : v_(std::move(v)), key_(key) {
    // simple_code_text and map_code dereference the memo for exactly these two alternatives; for
    // the others it stays null. Being a shared_ptr, it is common to all copies of a Font.
    if (v_.index() == 0 || v_.index() == 1) codes_ = std::make_shared<SimpleCodeMemo>();
}

// The lambda runs only on the first request for a code. A code without text is remembered too,
// since the memo keeps "not asked yet" apart from "no text".
std::optional<std::u32string> Font::simple_code_text(std::uint8_t code) const {
    switch (v_.index()) {
        case 0: return codes_->text(code, [&] { return std::get<0>(v_).as_unicode(code); });
        case 1: return codes_->text(code, [&] { return std::get<1>(v_).as_unicode(code); });
        default: return std::nullopt;
    }
}

std::uint32_t Font::map_code(std::uint32_t code) const {
    // Fonts other than Type 0 see only the low byte, so 0x141 is looked up as 0x41; Type 0 gets
    // the whole code.
    const auto b = static_cast<std::uint8_t>(code);
    switch (v_.index()) {
        case 0: return codes_->glyph(b, [&] { return std::get<0>(v_).map_code(b); });
        case 1: return codes_->glyph(b, [&] { return std::get<1>(v_).map_code(b); });
        case 2: return std::get<2>(v_).map_code(code);
        default: return std::get<3>(v_).map_code(b);
    }
}

cid::Vector2 Font::origin_displacement(std::uint32_t code) const {
    if (const auto* t0 = as<cid::Type0Font>()) return t0->origin_displacement(code);
    return {};
}

CodeAdvance Font::code_advance(std::uint32_t code) const {
    const auto b = static_cast<std::uint8_t>(code);
    switch (v_.index()) {
        // A Type 1 width can be missing; the text position then does not move.
        case 0: return {std::get<0>(v_).glyph_width(b).value_or(0), false};
        case 1: return {std::get<1>(v_).glyph_width(b), false};
        case 2: {
            const auto& t0 = std::get<2>(v_);
            const auto a = t0.code_advance(code);
            // In vertical writing the advance is the y part, and the flag tells the caller which
            // axis to move along.
            if (!t0.horizontal) return {static_cast<float>(a.y), true};
            return {static_cast<float>(a.x), false};
        }
        default: return {std::get<3>(v_).glyph_width(b), false};
    }
}

bool Font::vertical() const {
    const auto* t0 = as<cid::Type0Font>();
    return t0 && !t0->horizontal;
}

FontRef Font::new_standard(StandardFont face, const FontResolver& resolver) {
    auto k = standard_font::StandardKind::make_with_standard(lurra_syntax::object::Dict(), face, true, resolver);
    // A null FontRef is the failure result, so callers must test it before use.
    if (!k) return nullptr;
    return std::make_shared<const Font>(Variant(std::in_place_index<0>, type1::Kind(std::move(*k)), std::nullopt),
                                        cache::Key128{});
}

// The index has already fixed the alternative, so the pointers from as are not null here. A Type 3
// font falls to the default and gives an empty path, as its glyphs are procedures.
OutlinePath OutlineGlyph::outline() const {
    switch (font->kind().index()) {
        case 0: return font->as<type1::Type1Font>()->outline(glyph_id);
        case 1: return font->as<true_type::TrueTypeFont>()->outline(glyph_id);
        case 2: return font->as<cid::Type0Font>()->outline(glyph_id, code);
        default: return {};
    }
}

std::optional<std::u32string> OutlineGlyph::as_unicode() const {
    switch (font->kind().index()) {
        case 0:
        case 1: return font->simple_code_text(static_cast<std::uint8_t>(code));
        case 2: return font->as<cid::Type0Font>()->as_unicode(code);
        default: return std::nullopt;
    }
}

std::optional<float> OutlineGlyph::advance_width() const {
    switch (font->kind().index()) {
        case 0: return font->as<type1::Type1Font>()->glyph_width(static_cast<std::uint8_t>(code));
        case 1: return font->as<true_type::TrueTypeFont>()->glyph_width(static_cast<std::uint8_t>(code));
        // Takes x whatever the writing mode, unlike Font::code_advance, which gives y for a
        // vertical font.
        case 2: return static_cast<float>(font->as<cid::Type0Font>()->code_advance(code).x);
        default: return std::nullopt;
    }
}

std::optional<float> OutlineGlyph::vertical_glyph_width() const {
    if (const auto* t0 = font->as<cid::Type0Font>()) return t0->vertical_glyph_width(code);
    return std::nullopt;
}

std::optional<float> Type3Glyph::advance_width() const {
    // Tested before the cast, which would wrap 256 to 0 and return the width of another code.
    if (code > 255) return std::nullopt;
    return type3().glyph_width(static_cast<std::uint8_t>(code));
}

// The variant has two alternatives, so a glyph that is not an outline holds the Type 3 pointer,
// which must not be null. The two accessors below rely on the same rule.
std::optional<std::u32string> Glyph::as_unicode() const {
    if (const auto* o = outline_glyph()) return o->as_unicode();
    return type3_glyph()->as_unicode();
}

std::uint32_t Glyph::code() const {
    if (const auto* o = outline_glyph()) return o->code;
    return type3_glyph()->code;
}

std::uint32_t Glyph::glyph_id() const {
    if (const auto* o = outline_glyph()) return o->glyph_id;
    return type3_glyph()->glyph_id;
}

// Reads the top state at the time of the call, so the text matrix must already stand where this
// glyph goes. An outline glyph carries only the font and two numbers; a Type 3 glyph also takes
// the graphics state and resources, so later changes to the context's state do not alter it. Its
// xref is a plain pointer and must outlive the glyph.
PlacedGlyph get_glyph(const FontRef& font, std::uint32_t glyph_id, std::uint32_t code, const context::Context& ctx,
                      const lurra_syntax::page::Resources& resources, double x, double y) {
    const auto& st = ctx.get();
    const auto& ts = st.text_state;
    const Affine t = glyph_transform({ts.text_matrix, ts.font_size, ts.horizontal_scaling, ts.rise}, x, y);
    if (font->as<type3::Type3>()) {
        // Each part copied in place, none made empty first.
        auto g = std::make_shared<const Type3Glyph>(Type3Glyph{font, glyph_id, code, ctx.nesting_depth + 1,
                                                               st.graphics_state, resources, ctx.cache,
                                                               ctx.settings, ctx.xref});
        return {Glyph(std::move(g)), t};
    }
    return {Glyph(OutlineGlyph{font, glyph_id, code}), t};
}

}  // namespace lurra_interpret::font
