/*
 * Holds the parts of text showing that do not depend on the device type; the templates in the
 * header call them for each code. A glyph in a clipping mode goes through clip_glyph, which maps
 * its outline and adds it to the accumulator in the text state, where it waits until end_text
 * makes one clip of it. Advances change the text matrix after the glyph is placed, so the order of
 * the two matters.
 */
#include "lurra/interpret/interpret/text.h"

namespace lurra_interpret::interpret::text {

constinit thread_local std::uint64_t GLYPHS_PLACED = 0;

void next_line(Context& ctx, double tx, double ty) {
    auto& ts = ctx.get_mut().text_state;
    // The move starts from the line's own start, not from where the last glyph left the text
    // matrix, so advances made while showing a string do not add up into the next line.
    ts.text_line_matrix = state::translate_in_place(ts.text_line_matrix, tx, ty);
    ts.text_matrix = ts.text_line_matrix;
}

bool append_text_clip(Context& ctx, const types::Path& outline) {
    auto& clip = ctx.get_mut().text_state.text_clip;
    // Measured before inserting, so a refused outline leaves the accumulator as it was, with no
    // half-added glyph.
    const std::uint64_t bytes = (static_cast<std::uint64_t>(clip.size()) + outline.size()) * sizeof(types::PathEl);
    if (bytes > context::MAX_SAVED_STATE_BYTES) {
        context::note_content_truncated();
        return false;
    }
    clip.insert(clip.end(), outline.begin(), outline.end());
    return true;
}


void apply_code_advance(Context& ctx, const font::Font& font, std::uint32_t code, std::uint32_t length) {
    // The font held for the whole string, whatever the slot holds by now.
    const font::CodeAdvance a = font.code_advance(code);
    ctx.get_mut().text_state.apply_advance(a.width, a.vertical, length == 1 && code == 32);
}

types::Path glyph_clip_path(const font::Glyph& glyph, const types::Affine& t) {
    types::Path out;
    const font::OutlineGlyph* o = glyph.outline_glyph();
    if (!o) return out;
    const font::OutlinePath outline = o->outline();
    out.reserve(outline.size());
    // Control points are mapped like end points, which is enough because an affine map of a Bézier
    // curve is the curve of its mapped points.
    auto pt = [&](double x, double y) { return t.apply(types::Point{x, y}); };
    for (const auto& el : outline.elements()) {
        const auto& p = el.p;
        switch (el.verb) {
            case font::outline::Verb::MoveTo: out.push_back(types::PathEl::move_to(pt(p[0], p[1]))); break;
            case font::outline::Verb::LineTo: out.push_back(types::PathEl::line_to(pt(p[0], p[1]))); break;
            case font::outline::Verb::QuadTo:
                out.push_back(types::PathEl::quad_to(pt(p[0], p[1]), pt(p[2], p[3])));
                break;
            case font::outline::Verb::CurveTo:
                out.push_back(types::PathEl::curve_to(pt(p[0], p[1]), pt(p[2], p[3]), pt(p[4], p[5])));
                break;
            case font::outline::Verb::Close: out.push_back(types::PathEl::close()); break;
        }
    }
    return out;
}

// A move alone, or a move and a close, gives false; the first line or curve settles the answer.
bool has_drawing_segment(const types::Path& path) {
    types::Point start{}, current{};
    for (const auto& el : path) {
        switch (el.verb) {
            case types::PathVerb::MoveTo: start = current = el.p[0]; break;
            case types::PathVerb::ClosePath:
                if (current.x != start.x || current.y != start.y) return true;
                current = start;
                break;
            default: return true;
        }
    }
    return false;
}

void clip_glyph(Context& ctx, const font::Glyph& glyph, const types::Affine& glyph_transform) {
    if (!glyph.outline_glyph()) return;
    // Stays in user space: end_text applies the CTM later, so applying it here would count it
    // twice.
    const types::Path p = glyph_clip_path(glyph, glyph_transform);
    if (has_drawing_segment(p)) append_text_clip(ctx, p);
}

}  // namespace lurra_interpret::interpret::text

namespace lurra_interpret::interpret::state {

void TextState::apply_code_advance(std::uint32_t code, std::uint32_t length) {
    // No font: no width, vertical.
    font::CodeAdvance a{0, true};
    if (font.font) a = font.font->code_advance(code);
    // With no font the width is 0, yet the position still moves along y by the character spacing,
    // plus word spacing for a one-byte 32.
    apply_advance(a.width, a.vertical, length == 1 && code == 32);
}

}  // namespace lurra_interpret::interpret::state
