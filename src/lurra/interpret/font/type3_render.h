// Drawing one Type 3 glyph: its procedure run in a nested context placed by
// the glyph matrix. A procedure whose first d0/d1 is d0 draws in its own
// colours on the device; one whose first is d1, or that has neither, is a
// shape glyph drawn through `Type3ShapeGlyphDevice` in the text's paint.
// A shape glyph whose procedure only fills one path (`PlainFill`) is read
// once: later glyphs fill the path kept with the font, with the device calls
// the interpreter would make for it.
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

// The plain fill of a procedure: d1 first, then only path construction (m,
// l, c, v, y, h, re), and then one f, F or f* or nothing (a procedure that
// paints nothing); nothing after the fill. The path is built on `ctx`, a
// context fresh from Context::new_with, as the interpreter would build it
// there (and then emptied). None for any other procedure (`ctx`'s path then
// holds what was read). Procedures of the common form (numbers and these
// operators with their own operand counts, apart only by white space) are
// read without the content iterator.
std::optional<PlainFill> plain_fill_of(std::span<const std::uint8_t> bytes, context::Context& ctx);
// The same read through the content iterator whatever the form.
std::optional<PlainFill> plain_fill_by_iterator(std::span<const std::uint8_t> bytes, context::Context& ctx);

// Paths made again for drawing are kept for the next glyph while they have
// at most this many elements.
inline constexpr std::size_t KEPT_FILL_PATH_ELEMENTS = 4096;

// A plain fill drawn on the shape device of its glyph (`paint` the text's)
// with the calls `interpret` makes running the procedure on a fresh context
// placed by `m` with the glyph's state: the fill unless cancelled (the soft
// mask and blend mode set first), the soft mask set again by the restore,
// and the end-of-unit warnings.
template <device::Device D>
void draw_plain_fill(const PlainFill& fill, const Type3Glyph& glyph, const types::Affine& m,
                     const types::Paint& paint, D& dev) {
    const auto& state = glyph.state;
    try {
        if (fill.rule() && !glyph.settings.cancelled()) {
            dev.set_soft_mask(state.soft_mask);
            dev.set_blend_mode(state.blend_mode);
            // One path per thread, unless a fill is drawn inside another.
            thread_local types::Path kept;
            thread_local bool busy = false;
            types::Path own;
            types::Path& path = busy ? own : kept;
            const bool outer = !std::exchange(busy, true);
            try {
                fill.path_into(path);
                interpret::path::fill_path_with(dev, path, fill.bounds(), m, paint, *fill.rule());
            } catch (...) {
                if (outer) busy = false;
                throw;
            }
            if (outer) {
                busy = false;
                if (kept.capacity() > KEPT_FILL_PATH_ELEMENTS) types::Path().swap(kept);
            }
        }
    } catch (...) {
        context::note_content_truncated();
    }
    dev.set_soft_mask(state.soft_mask);
    if (context::content_was_truncated()) glyph.settings.warn(interpret::InterpreterWarning::ContentTruncated);
    if (context::take_color_fallback()) glyph.settings.warn(interpret::InterpreterWarning::ColorFallback);
}

template <device::Device D>
void render_glyph(const Type3Glyph& glyph, const types::Affine& ctm,
                  const types::Affine& glyph_transform, const types::Paint& paint, D& dev) {
    if (glyph.depth > MAX_TYPE3_DEPTH) return;
    if (glyph.depth >= 2 && !context::take_nested_paint(glyph.depth)) return;
    const Type3& font = glyph.type3();
    auto name = font.glyph_to_string(glyph.glyph_id);
    if (!name) return;
    cache::Type3Procs& counters = *glyph.cache.type3_procs;
    if (auto kept = font.remembered_fill(*name); kept && *kept) {
        // Held while drawn as the decoded procedure would be.
        const auto hold = context::hold_content((*kept)->source_size());
        if (!hold) return;
        Type3ShapeGlyphDevice<D> shape(dev, paint);
        draw_plain_fill(**kept, glyph, glyph_matrix(font, ctm, glyph_transform), paint, shape);
        return;
    }
    const lurra_syntax::object::Stream* proc = font.char_proc(*name);
    if (!proc) return;
    auto decoded = font.decoded_proc(*name, *proc, counters);
    if (!decoded) return;
    const auto bytes = std::span<const std::uint8_t>(*decoded->bytes);
    const types::Affine m = glyph_matrix(font, ctm, glyph_transform);
    const auto fresh = [&] {
        interpret::state::State initial(m);
        initial.graphics_state = glyph.state;
        return context::Context::new_with(m, glyph_box(font, m), glyph.cache, glyph.xref, glyph.settings,
                                          std::move(initial), glyph.depth);
    };
    // A cached procedure is read for its plain fill once, and what it is
    // found to be kept: a plain fill in the procedure's place (later glyphs
    // hold its length and need no procedure).
    if (font.proc_cached(*name) && Type3::may_remember_fill(bytes.size(), counters)) {
        auto fill = font.remembered_fill(*name);
        if (!fill) {
            if (counters.scanned != UINT64_MAX) ++counters.scanned;
            context::Context scratch = fresh();
            auto found = plain_fill_of(bytes, scratch);
            fill = found ? std::make_shared<const PlainFill>(std::move(*found)) : nullptr;
            font.remember_fill(*name, *fill, counters);
            if (*fill && font.remembered_fill(*name)) font.forget_proc(*name, counters);
        }
        if (*fill) {
            Type3ShapeGlyphDevice<D> shape(dev, paint);
            draw_plain_fill(**fill, glyph, m, paint, shape);
            return;
        }
    }
    if (counters.interpreted != UINT64_MAX) ++counters.interpreted;
    context::Context ctx = fresh();
    const auto resources = procedure_resources(font, *proc, glyph.resources);
    if (classify_procedure(bytes) == GlyphKind::Colored) {
        interpret::interpret(lurra_syntax::content::TypedIter(bytes), resources, ctx, dev);
    } else {
        Type3ShapeGlyphDevice<D> shape(dev, paint);
        interpret::interpret(lurra_syntax::content::TypedIter(bytes), resources, ctx, shape);
    }
}

}  // namespace lurra_interpret::font::type3
