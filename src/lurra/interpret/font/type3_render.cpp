#include "lurra/interpret/font/type3_render.h"

#include <algorithm>

namespace lurra_interpret::font::type3 {

namespace obj = lurra_syntax::object;
using lurra_syntax::content::Kind;

GlyphKind classify_procedure(std::span<const std::uint8_t> bytes) {
    lurra_syntax::content::TypedIter it(bytes);
    while (const auto* ins = it.next()) {
        if (ins->kind == Kind::SetGlyphWidth) return GlyphKind::Colored;
        if (ins->kind == Kind::SetGlyphWidthAndBounds) return GlyphKind::Shape;
    }
    return GlyphKind::Shape;
}

types::Affine glyph_matrix(const Type3& font, const types::Affine& ctm,
                           const types::Affine& glyph_transform) {
    const types::Affine scale{{1000, 0, 0, 1000, 0, 0}};
    return ctm * glyph_transform * types::Affine{font.font_matrix()} * scale;
}

types::Rect glyph_box(const Type3& font, const types::Affine& m) {
    const auto& b = font.font_bbox();
    const types::Point corners[4] = {m.apply({b[0], b[1]}), m.apply({b[2], b[1]}),
                                     m.apply({b[2], b[3]}), m.apply({b[0], b[3]})};
    types::Rect r{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const auto& p : corners) {
        r.x0 = std::fmin(r.x0, p.x), r.x1 = std::fmax(r.x1, p.x);
        r.y0 = std::fmin(r.y0, p.y), r.y1 = std::fmax(r.y1, p.y);
    }
    return r;
}

lurra_syntax::page::Resources procedure_resources(const Type3& font, const obj::Stream& proc,
                                                  const lurra_syntax::page::Resources& shown_in) {
    using lurra_syntax::page::Resources;
    Resources r = shown_in;
    if (auto d = font.font_dict().get<obj::Dict>("Resources"))
        r = Resources::from_parent(*d, std::move(r));
    if (auto d = proc.dict.get<obj::Dict>("Resources"))
        r = Resources::from_parent(*d, std::move(r));
    return r;
}

}  // namespace lurra_interpret::font::type3
