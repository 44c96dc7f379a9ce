// Text under the marks: every glyph of a text-showing operation placed on
// the page, removed or kept whole, its text collected, and the operation
// rewritten so that kept glyphs stay where they were drawn.
#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "content/writer.h"
#include "cos/utf8.h"
#include "redact/interp/walk.h"
#include "redact/text.h"

namespace dovel_redact::interp {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::PdfString;

// Put before another matrix, this shifts in that matrix's own space: then(translate(5, 0),
// text_matrix) moves 5 along the baseline, however the text is scaled or rotated.
Matrix translate(double tx, double ty) { return Matrix{1, 0, 0, 1, tx, ty}; }

// `m.then(n)` with the same products in the same order, inlined for the
// loop over glyphs.
Matrix then(const Matrix& m, const Matrix& n) {
    // Points are row vectors, so m acts first and n second. The order matters: a shift by 5 and
    // then a scale by 2 gives e = 10, while the scale followed by the shift gives e = 5.
    return Matrix{m.a * n.a + m.b * n.c,       m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
                  m.c * n.b + m.d * n.d,       (m.e * n.a + m.f * n.c) + n.e, (m.e * n.b + m.f * n.d) + n.f};
}

struct Point {
    double x = 0, y = 0;
};

Point apply(const Matrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

// The bounds of the glyph's four corners; NaN anywhere gives a NaN box, which
// every comparison rejects.
Rect glyph_box(const Matrix& trm, double w, double ascent, double descent) {
    // Widths and heights are in ems here, 0.5 for a code 500 units wide, and trm brings in the
    // font size. All four corners are needed because rotated or skewed text can have its extremes
    // at a different pair.
    const Point p[4] = {apply(trm, 0, descent), apply(trm, w, descent), apply(trm, 0, ascent), apply(trm, w, ascent)};
    Rect r{p[0].x, p[0].y, p[0].x, p[0].y};
    for (const Point& q : p) {
        // The test has to be explicit: std::min and std::max compare with <, which is false for
        // NaN, so a NaN corner would be dropped silently and leave a box that looks valid.
        if (std::isnan(q.x) || std::isnan(q.y)) {
            const double nan = std::nan("");
            return {nan, nan, nan, nan};
        }
        r[0] = std::min(r[0], q.x);
        r[1] = std::min(r[1], q.y);
        r[2] = std::max(r[2], q.x);
        r[3] = std::max(r[3], q.y);
    }
    return r;
}

bool under_mark(const Rect& box, const Point& origin, const Rect& m) {
    const double w = box[2] - box[0], h = box[3] - box[1];
    // A box with almost no width or height has no overlap to measure: with w = 0 the test below
    // would need ox > 0 and could not succeed. The glyph's origin decides instead, and the mark's
    // edges count as inside.
    if (w < kTinyGlyph || h < kTinyGlyph)
        return m[0] <= origin.x && origin.x <= m[2] && m[1] <= origin.y && origin.y <= m[3];
    const double ox = std::min(box[2], m[2]) - std::max(box[0], m[0]);
    const double oy = std::min(box[3], m[3]) - std::max(box[1], m[1]);
    // The overlap must exceed 20 % of the box's side or 1 unit, whichever is less, in both
    // directions. A box 2 wide needs more than 0.4, one 100 wide more than 1. A mark that just
    // touches a neighbouring glyph or line therefore leaves it alone.
    return ox > std::min(0.2 * w, 1.0) && oy > std::min(0.2 * h, 1.0);
}

// Modes 3 and 7 paint neither fill nor stroke, so those glyphs count as hidden wherever they
// stand; for the other modes only the position decides.
bool hidden_glyph(const Rect& box, std::int64_t render_mode, const Rect& visible) {
    if (render_mode == 3 || render_mode == 7) return true;
    if (overlaps(box, visible)) return false;
    // Outside the visible area a glyph is kept only if its box is tiny both ways; one long side is
    // enough to call it hidden. A NaN box fails both comparisons and is kept.
    return box[2] - box[0] >= kTinyGlyph || box[3] - box[1] >= kTinyGlyph;
}

}  // namespace

bool ends_in_white_space(const std::string& run) {
    if (run.empty()) return false;
    // Steps back over at most three continuation bytes to the start of the last UTF-8 character:
    // for C2 A0 it moves from A0 to C2, so that the whole character is decoded and not its last
    // byte.
    std::size_t i = run.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(run[i]) & 0xC0) == 0x80 && run.size() - i < 4) --i;
    std::span<const std::uint8_t> tail(reinterpret_cast<const std::uint8_t*>(run.data()) + i, run.size() - i);
    return is_white_space(dovel_cos::utf8::step(tail).c);
}

namespace {

// Adds a number to a TJ array being built, merged into a number before it.
void add_number(Array& array, double n) {
    // A 0 in a TJ array moves nothing, so it is left out. Otherwise neighbours are summed: a
    // removed H gives -722, and a -250 after it turns that into -972.
    if (n == 0) return;
    if (!array.empty()) {
        Object& last = array.back();
        if (auto v = number(last)) {
            last = dovel_content::num(*v + n);
            return;
        }
    }
    array.push_back(dovel_content::num(n));
}

void add_piece(Array& array, std::vector<std::uint8_t>& piece) {
    if (piece.empty()) return;
    array.emplace_back(PdfString(std::move(piece)));
    // A moved-from vector has no specified content, and the caller goes on filling this one.
    piece.clear();
}

}  // namespace

// Appends one glyph's outline to clip_ops as path operators, with its points mapped through trm. A
// font that isn't in scope.clip_fonts adds nothing. Too much outline sets out.error, unless an
// earlier error is already there.
void Walk::add_clip_outline(Scope& scope, std::uint32_t code, const Matrix& trm, Output& out) {
    if (!gs.font_ref) return;
    auto it = scope.clip_fonts.find(*gs.font_ref);
    if (it == scope.clip_fonts.end() || !it->second) return;
    // A glyph whose outline can't be read adds nothing, as where it is drawn.
    bool too_long = false;
    const GlyphPath* path = it->second->outline(code, *gs.font, too_long);
    if (too_long) {
        if (!out.error) out.error = CosError::decode(kClipTooComplex);
        return;
    }
    if (!path) return;
    clip_outlined = true;
    // Checked before adding, so that a glyph which would pass the limit is left out whole and
    // clip_segments stays within it.
    if (clip_segments + path->size() > kMaxClipSegments) {
        if (!out.error) out.error = CosError::decode(kClipTooComplex);
        return;
    }
    clip_segments += path->size();
    const auto point = [&](std::vector<Object>& operands, double x, double y) {
        const Point p = apply(trm, x, y);
        operands.push_back(dovel_content::num(p.x));
        operands.push_back(dovel_content::num(p.y));
    };
    for (const OutlineSegment& s : *path) {
        std::vector<Object> operands;
        switch (s.kind) {
            case OutlineSegment::Move:
                point(operands, s.x[0], s.y[0]);
                clip_ops.emplace_back("m", std::move(operands));
                break;
            case OutlineSegment::Line:
                point(operands, s.x[0], s.y[0]);
                clip_ops.emplace_back("l", std::move(operands));
                break;
            case OutlineSegment::Cubic:
                for (int k = 0; k < 3; ++k) point(operands, s.x[k], s.y[k]);
                clip_ops.emplace_back("c", std::move(operands));
                break;
            case OutlineSegment::Close:
                clip_ops.emplace_back("h", std::move(operands));
                break;
        }
    }
}

// Returns true when the operation can stay as written, and false once its replacement has been
// pushed to out.ops. In both cases the graphics state is brought forward here, since the next
// operation's glyphs are placed from it.
bool Walk::show_text(Scope& scope, const Op& op, Output& out) {
    const std::int64_t mode = gs.render_mode;
    // Recorded before the marks are looked at, because text that stays also paints with its
    // patterns. Modes 0, 2, 4 and 6 fill; 1, 2, 5 and 6 stroke.
    uses_patterns(out, gs, mode == 0 || mode == 2 || mode == 4 || mode == 6,
                  mode == 1 || mode == 2 || mode == 5 || mode == 6);
    if (gs.type3_unscoped) {
        for (const std::string& name : pattern_names) {
            type3_patterns.push_back(name);
            out.used_patterns.push_back(name);
        }
        out.type3_text = true;
    }
    const std::string_view name = op.operator_;
    const bool quote = op_is(name, "'");
    const bool double_quote = op_is(name, "\"");
    if (double_quote) {
        const auto& o = op.operands;
        // Operands are counted from the end, where the string is: in `2 1 (He) "` the word spacing
        // is 2 and the character spacing 1. An operand that isn't a number leaves its spacing as
        // it was.
        if (o.size() >= 3) {
            if (auto v = number(o[o.size() - 3])) gs.word_spacing = *v;
            if (auto v = number(o[o.size() - 2])) gs.char_spacing = *v;
        } else if (o.size() == 2) {
            if (auto v = number(o[0])) gs.char_spacing = *v;
        }
    }
    if (quote || double_quote) {
        // Has to come before the early return below, so that the line position is right for later
        // operations even when this one's glyphs aren't examined.
        line_matrix = translate(0, -gs.leading).then(line_matrix);
        text_matrix = line_matrix;
    }
    // A count with neither marks nor a visible area finds no glyph (and
    // nothing but glyphs reads where text is).
    if (scope.count_only && !scope.visible_area && scope.marks.empty()) return true;
    std::span<const Object> elements;
    if (op_is(name, "TJ")) {
        if (!op.operands.empty())
            if (const Array* a = op.operands.back().as_array()) elements = std::span<const Object>(*a);
    } else if (!op.operands.empty()) {
        // A single string is viewed as a list of one element, so the loop below serves Tj, ' and "
        // as well as TJ.
        elements = std::span<const Object>(&op.operands.back(), 1);
    }
    if (gs.vertical_font && !scope.count_only && !scope.visible_area && !scope.marks.empty()) {
        for (const Object& e : elements)
            if (const PdfString* s = e.as_string(); s && !s->bytes.empty()) out.vertical_text = true;
    }

    const auto& font = *gs.font;
    const double tfs = gs.font_size, th = gs.horizontal_scaling;
    const bool collect = !scope.count_only && (!scope.visible_area || (scope.collect_invisible && (mode == 3 || mode == 7)));
    // The rewritten operation is built from the first glyph that goes (a
    // count has no use for it): what came before is taken as it was.
    bool rewriting = false;
    std::uint64_t removed = 0;
    Array rewritten;
    std::vector<std::uint8_t> piece;
    // Fills in what the loop passed before the first removed glyph: the earlier elements go to the
    // array, and the current string's first `upto` bytes wait in `piece`. Elements that are
    // neither numbers nor strings are dropped.
    const auto start_rewriting = [&](std::size_t element, const std::vector<std::uint8_t>& bytes, std::size_t upto) {
        rewriting = true;
        for (std::size_t k = 0; k < element; ++k) {
            if (auto n = number(elements[k])) {
                add_number(rewritten, *n);
            } else if (const PdfString* earlier = elements[k].as_string()) {
                // The bytes its codes cover, as the loop kept them.
                std::size_t covered = 0;
                for (const auto& code : font.codes(earlier->bytes))
                    covered = std::min(earlier->bytes.size(), covered + code.second);
                piece.assign(earlier->bytes.begin(), earlier->bytes.begin() + static_cast<std::ptrdiff_t>(covered));
                add_piece(rewritten, piece);
            }
        }
        piece.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(upto));
    };
    for (std::size_t index = 0; index < elements.size(); ++index) {
        const Object& element = elements[index];
        if (auto n = number(element)) {
            // A positive number moves back, a negative one forward: -250 at size 10 shifts by 2.5
            // to the right.
            text_matrix = then(translate(-*n / 1000 * tfs * th, 0), text_matrix);
            if (rewriting) add_number(rewritten, *n);
            continue;
        }
        const PdfString* string = element.as_string();
        if (!string) continue;
        const auto& bytes = string->bytes;
        std::size_t at = 0;
        for (auto [code, length] : font.codes(bytes)) {
            const std::size_t start = at;
            at = std::min(bytes.size(), at + length);
            const double w = font.width(code);
            // Word spacing applies to the one-byte code 32 only; a longer code with the value 32
            // doesn't get it.
            const double tw = (length == 1 && code == 32) ? gs.word_spacing : 0;
            const Matrix trm = then(then(Matrix{tfs * th, 0, 0, tfs, 0, gs.rise}, text_matrix), gs.ctm);
            const Rect box = glyph_box(trm, w, font.ascent, font.descent);
            const Point origin = apply(trm, 0, 0);
            bool gone = false;
            if (scope.visible_area && mode == 7 && text_clip != TextClip::Outside) {
                // Clipping-only text: it stays, or goes with its outline
                // kept for the clip written after the text object.
                gone = text_clip == TextClip::Outlines;
                if (gone && !scope.count_only) {
                    // The matrix leaves out gs.ctm: path operands are in user space, and the
                    // transformation in force is applied to them when they are read.
                    add_clip_outline(scope, code, then(Matrix{tfs * th, 0, 0, tfs, 0, gs.rise}, text_matrix), out);
                }
            } else if (scope.visible_area) {
                gone = hidden_glyph(box, mode, *scope.visible_area);
            } else {
                for (const Rect& m : scope.marks)
                    if (under_mark(box, origin, m)) gone = true;
            }
            // Horizontal scaling is left out on purpose. The text matrix gets it below, and a TJ
            // number is scaled by it when shown, so including it here would count it twice for
            // removed glyphs.
            const double advance = w * tfs + gs.char_spacing + tw;
            if (collect) {
                if (!gone) {
                    // A kept glyph ends the run, so that removed text on either side of it isn't
                    // joined.
                    scope.flush();
                } else {
                    const double s = std::hypot(trm.c, trm.d);
                    if (scope.last_end) {
                        // Gaps are measured against the larger of the two glyph sizes. At size 10,
                        // a gap over 1.5 adds a space and one over 15 starts a new run.
                        const double h = std::max(scope.last_end->size, s);
                        const double d = std::hypot(origin.x - scope.last_end->x, origin.y - scope.last_end->y);
                        if (!std::isfinite(d) || !std::isfinite(h) || d > 1.5 * h) {
                            scope.flush();
                        } else if (d > 0.15 * h && !ends_in_white_space(scope.run)) {
                            scope.run.push_back(' ');
                        }
                    }
                    if (auto text = font.unicode.text(code)) {
                        const bool fits = scope.run.size() + text->size() <= kMaxRunBytes;
                        scope.note_append(scope.run.size() + text->size(), fits);
                        if (!fits)
                            scope.incomplete = true;
                        else
                            scope.run += *text;
                    } else {
                        scope.incomplete = true;
                    }
                    // The end includes character and word spacing, so spaced-out text isn't read
                    // as having gaps. They are divided by the font size because trm multiplies by
                    // it again, and size 0 is kept out of the division.
                    const double e = tfs == 0 ? w : w + (gs.char_spacing + tw) / tfs;
                    const Point end = apply(trm, e, 0);
                    scope.last_end = GlyphEnd{end.x, end.y, s};
                }
            }
            // Moves for removed glyphs too, since those after them must be judged where they were
            // drawn.
            text_matrix = then(translate(advance * th, 0), text_matrix);
            if (gone) {
                ++removed;
                if (scope.count_only) continue;
                if (!rewriting) start_rewriting(index, bytes, start);
                add_piece(rewritten, piece);
                // The number stands in for the glyph's advance: 7.22 at size 10 becomes -722, with
                // a character spacing of 2 it is -922. `piece` goes in first, so the gap opens
                // after the kept bytes.
                if (tfs != 0) add_number(rewritten, -advance * 1000 / tfs);
            } else if (rewriting) {
                piece.insert(piece.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        if (rewriting) add_piece(rewritten, piece);
    }
    if (removed == 0) return true;
    if (scope.count_only) {
        out.found += removed;
        return true;
    }
    out.changed = true;
    scope.tally.glyphs_removed += removed;
    if (double_quote) {
        // TJ sets no spacings and doesn't change lines, so what " and ' do besides showing text is
        // written out first. The spacings would otherwise be lost for the text that follows.
        out.ops.emplace_back("Tw", std::vector<Object>{dovel_content::num(gs.word_spacing)});
        out.ops.emplace_back("Tc", std::vector<Object>{dovel_content::num(gs.char_spacing)});
    }
    if (quote || double_quote) out.ops.emplace_back("T*", std::vector<Object>{});
    out.ops.emplace_back("TJ", std::vector<Object>{Object(std::move(rewritten))});
    return false;
}

}  // namespace dovel_redact::interp
