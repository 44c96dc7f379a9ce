// Drawing one Type 3 glyph: its procedure run in a nested context placed by
// the glyph matrix. A procedure whose first d0/d1 is d0 draws in its own
// colours on the device; one whose first is d1, or that has neither, is a
// shape glyph drawn through `Type3ShapeGlyphDevice` in the text's paint.
// Instantiated beside each device whose glyph drawing calls it.
#pragma once

#include <cmath>
#include <cstdint>

#include "lurra/interpret/font/font.h"
#include "lurra/interpret/font/type3.h"
#include "lurra/interpret/interpret/interpret.h"
#include "lurra/interpret/pattern.h"
#include "lurra/syntax/content.h"
#include "lurra/syntax/page.h"

namespace lurra_interpret::font::type3 {

// Type 3 glyphs nest at most this deep (a glyph shown by page content has
// depth 1).
inline constexpr std::uint32_t MAX_TYPE3_DEPTH = 16;

// The shapes of a shape glyph in the text's paint; soft masks kept.
template <device::Device Inner>
using Type3ShapeGlyphDevice = pattern::ShapeDevice<Inner, true>;

enum class GlyphKind : std::uint8_t { Colored, Shape };

// d0 first: coloured; d1 first, or neither: shape.
GlyphKind classify_procedure(std::span<const std::uint8_t> bytes);

// The glyph matrix: FontMatrix scaled by 1000, then the glyph transform,
// then the current transform.
types::Affine glyph_matrix(const Type3& font, const types::Affine& ctm,
                           const types::Affine& glyph_transform);

// FontBBox mapped by the glyph matrix, as an axis-aligned box.
types::Rect glyph_box(const Type3& font, const types::Affine& m);

// The procedure's resources: its own Resources over the font's over those
// where the text was shown.
lurra_syntax::page::Resources procedure_resources(const Type3& font,
                                                  const lurra_syntax::object::Stream& proc,
                                                  const lurra_syntax::page::Resources& shown_in);

template <device::Device D>
void render_glyph(const Type3Glyph& glyph, const types::Affine& ctm,
                  const types::Affine& glyph_transform, const types::Paint& paint, D& dev) {
    if (glyph.depth > MAX_TYPE3_DEPTH) return;
    if (glyph.depth >= 2 && !context::take_nested_paint(glyph.depth)) return;
    const Type3& font = glyph.type3();
    auto name = font.glyph_to_string(glyph.glyph_id);
    if (!name) return;
    const lurra_syntax::object::Stream* proc = font.char_proc(*name);
    if (!proc) return;
    auto decoded = font.decoded_proc(*name, *proc, *glyph.cache.type3_procs);
    if (!decoded) return;
    const auto bytes = std::span<const std::uint8_t>(*decoded->bytes);
    const types::Affine m = glyph_matrix(font, ctm, glyph_transform);
    interpret::state::State initial(m);
    initial.graphics_state = glyph.state;
    context::Context ctx =
        context::Context::new_with(m, glyph_box(font, m), glyph.cache, glyph.xref, glyph.settings,
                                   std::move(initial), glyph.depth);
    const auto resources = procedure_resources(font, *proc, glyph.resources);
    lurra_syntax::content::TypedIter iter(bytes);
    if (classify_procedure(bytes) == GlyphKind::Colored) {
        interpret::interpret(std::move(iter), resources, ctx, dev);
    } else {
        Type3ShapeGlyphDevice<D> shape(dev, paint);
        interpret::interpret(std::move(iter), resources, ctx, shape);
    }
}

}  // namespace lurra_interpret::font::type3
