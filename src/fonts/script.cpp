/*
 * Turns glyphs into polygons in em units with FreeType. Both glyph_in_face overloads and
 * script_outline go through outline_of, which maps a character to a glyph id, and then
 * outline_of_glyph, which loads the glyph in font units and walks its outline. The walk calls the
 * four callbacks below, which share one Flattener and cut curves into chords. script_outline then
 * places the glyphs one after another along a pen.
 */
#include "fonts/script.h"

#include <cmath>
#include <limits>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "fonts/pdf/sfnt.h"
#include "fonts/win_ansi.h"

namespace dovel_fonts::script {

namespace {

// Segments a curve is cut into so that no point of it lies farther than
// 1/1000 em from them: a quadratic with second difference d strays at most
// d / (8 n^2) from n chords, a cubic at most 3 d / (4 n^2).
int curve_steps(double bound_times_n2, double upem) {
    const double tolerance = upem / 1000.0;
    // Written as a negated comparison so that a NaN bound also ends here with one step.
    if (!(bound_times_n2 > tolerance)) return 1;
    // With 1000 units per em the tolerance is 1 unit, so a bound of 25 gives sqrt(25) = 5 steps.
    const double steps = std::ceil(std::sqrt(bound_times_n2 / tolerance));
    // The cap is tested before the cast, so an infinite or huge value never reaches the conversion
    // to int. Bounds above 4096 tolerances get 64 chords, whatever their error.
    return steps > 64 ? 64 : static_cast<int>(steps);
}

// State of one walk over a glyph, handed to the callbacks as their `user` pointer. It does not own
// `contours` or the sizes, which must outlive the walk. `points` counts over all contours of the
// glyph, and `gave_up` is never reset once set.
struct Flattener {
    std::vector<std::vector<Point>>* contours;
    double scale;
    double upem;
    std::size_t points = 0;
    bool gave_up = false;
    std::span<const std::size_t> contour_sizes;  // points to reserve, by contour
    std::size_t next_contour = 0;
    double cx = 0, cy = 0;  // current point, font units

    void add(double x, double y) {
        // Exactly kMaxGlyphPoints points are kept; the next one is dropped and sets the flag.
        if (++points > kMaxGlyphPoints) {
            gave_up = true;
            return;
        }
        contours->back().push_back({x * scale, y * scale});
        // The current point stays unscaled, because the next curve starts from it and its control
        // points arrive in font units.
        cx = x;
        cy = y;
    }
};

int move_to(const FT_Vector* to, void* user) {
    auto* f = static_cast<Flattener*>(user);
    // A nonzero return makes FT_Outline_Decompose stop and hand that value back.
    if (f->gave_up) return 1;
    f->contours->emplace_back();
    if (f->next_contour < f->contour_sizes.size()) f->contours->back().reserve(f->contour_sizes[f->next_contour++]);
    f->add(double(to->x), double(to->y));
    return f->gave_up ? 1 : 0;
}

int line_to(const FT_Vector* to, void* user) {
    auto* f = static_cast<Flattener*>(user);
    f->add(double(to->x), double(to->y));
    return f->gave_up ? 1 : 0;
}

int conic_to(const FT_Vector* c, const FT_Vector* to, void* user) {
    auto* f = static_cast<Flattener*>(user);
    // The start point is copied first, since each add() below moves cx and cy.
    const double x0 = f->cx, y0 = f->cy, x1 = double(c->x), y1 = double(c->y), x2 = double(to->x),
                 y2 = double(to->y);
    // The sum of the absolute x and y parts is never less than the true length, so the step count
    // errs towards more chords.
    const double dev = std::abs(x0 - 2 * x1 + x2) + std::abs(y0 - 2 * y1 + y2);
    const int n = curve_steps(dev / 8, f->upem);
    // Starts at 1 because the start point is already stored. At i = n, t is exactly 1 and the last
    // point is the curve's own end.
    for (int i = 1; i <= n && !f->gave_up; ++i) {
        const double t = double(i) / n, u = 1 - t;
        f->add(u * u * x0 + 2 * u * t * x1 + t * t * x2, u * u * y0 + 2 * u * t * y1 + t * t * y2);
    }
    return f->gave_up ? 1 : 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* f = static_cast<Flattener*>(user);
    const double x0 = f->cx, y0 = f->cy, x1 = double(c1->x), y1 = double(c1->y), x2 = double(c2->x),
                 y2 = double(c2->y), x3 = double(to->x), y3 = double(to->y);
    // A cubic has two second differences, and the larger one bounds the whole curve.
    const double dev = std::max(std::abs(x0 - 2 * x1 + x2) + std::abs(y0 - 2 * y1 + y2),
                                std::abs(x1 - 2 * x2 + x3) + std::abs(y1 - 2 * y2 + y3));
    const int n = curve_steps(3 * dev / 4, f->upem);
    for (int i = 1; i <= n && !f->gave_up; ++i) {
        const double t = double(i) / n, u = 1 - t;
        f->add(u * u * u * x0 + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x3,
               u * u * u * y0 + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y3);
    }
    return f->gave_up ? 1 : 0;
}

// Shift and delta of 0 hand the coordinates to the callbacks unchanged.
constexpr FT_Outline_Funcs kFuncs = {move_to, line_to, conic_to, cubic_to, 0, 0};

}  // namespace

std::expected<GlyphOutline, GlyphError> outline_of_glyph(const pdf::FtFace& ft, std::uint32_t gid, double min_advance,
                                                         double max_advance) {
    const GlyphError none{GlyphError::NoGlyph};
    const double upem = ft.units_per_em();
    if (upem <= 0 || gid >= ft.num_glyphs()) return std::unexpected(none);
    FT_Face face = reinterpret_cast<FT_Face>(ft.handle());
    // FT_LOAD_NO_SCALE keeps the advance and the points in font units, so dividing by upem gives
    // em. The glyph slot belongs to the face and the next load overwrites it, so all results are
    // copied into `out`.
    if (FT_Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
        return std::unexpected(none);
    FT_GlyphSlot slot = face->glyph;
    GlyphOutline out;
    out.advance = double(slot->advance.x) / upem;
    // Both limits are inclusive. The advance is tested before the contours, so a glyph that fails
    // both ways reports NoGlyph.
    if (!std::isfinite(out.advance) || out.advance < min_advance || out.advance > max_advance)
        return std::unexpected(none);
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return std::unexpected(none);
    // Must come before the loop below, which writes one entry per contour into an array of
    // kMaxGlyphContours.
    if (static_cast<std::size_t>(slot->outline.n_contours) > kMaxGlyphContours)
        return std::unexpected(GlyphError{GlyphError::TooComplex});
    out.contours.reserve(static_cast<std::size_t>(std::max<short>(slot->outline.n_contours, 0)));
    // Room for each contour: its points, and as many again for curve pieces.
    std::size_t sizes[kMaxGlyphContours];
    const FT_Outline& o = slot->outline;
    for (short i = 0, start = 0; i < o.n_contours; ++i) {
        // contours[i] is the index of the contour's last point. With ends 3 and 7, each contour
        // has 4 points and reserves 2 * 4 + 1 = 9, the extra one for the closing point.
        const short end = o.contours[i];
        sizes[i] = end >= start ? 2 * static_cast<std::size_t>(end - start + 1) + 1 : 1;
        start = static_cast<short>(end + 1);
    }
    Flattener f{&out.contours, 1.0 / upem, upem, 0, false, {}, 0};
    f.contour_sizes = std::span<const std::size_t>(sizes, static_cast<std::size_t>(std::max<short>(o.n_contours, 0)));
    // A failure is either a callback's stop or FreeType's own error, and only `gave_up` tells them
    // apart.
    if (FT_Outline_Decompose(&slot->outline, &kFuncs, &f) != 0) {
        if (f.gave_up) return std::unexpected(GlyphError{GlyphError::TooComplex});
        return std::unexpected(none);
    }
    bool first = true;
    for (const auto& contour : out.contours) {
        for (const Point& p : contour) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::unexpected(none);
            // The first point sets the bounds; starting from the zeros in `out` would stretch them
            // to the origin. A glyph without points keeps the zeros.
            if (first) {
                out.x0 = out.x1 = p.x;
                out.y0 = out.y1 = p.y;
                first = false;
            }
            out.x0 = std::min(out.x0, p.x);
            out.x1 = std::max(out.x1, p.x);
            out.y0 = std::min(out.y0, p.y);
            out.y1 = std::max(out.y1, p.y);
        }
    }
    return out;
}

namespace {

std::expected<GlyphOutline, GlyphError> outline_of(const pdf::FtFace& ft, char32_t c) {
    std::uint32_t gid = ft.map_char(c);
    // Glyph id 0 means the map has no entry. In a symbol font "A" (0x41) is then looked up at
    // 0xF041.
    if (gid == 0 && ft.preferred_is_symbol() && c < 256) gid = ft.map_char(0xF000 + c);
    if (gid == 0) return std::unexpected(GlyphError{GlyphError::NoGlyph});
    // The smallest positive advance: a glyph of no width is no glyph here.
    return outline_of_glyph(ft, gid, std::numeric_limits<double>::min(), kMaxGlyphAdvance);
}

}  // namespace

std::expected<GlyphOutline, GlyphError> glyph_in_face(const trelk::TrelkFont& face, char32_t c) {
    const pdf::FtFace* ft = trelk::opened(face);
    if (!ft) return std::unexpected(GlyphError{GlyphError::NoGlyph});
    return outline_of(*ft, c);
}

std::expected<GlyphOutline, GlyphError> glyph_in_face(std::span<const std::uint8_t> program, char32_t c) {
    // Bytes of a face that is already known use its opened face and skip the checks and the
    // opening below.
    if (const trelk::TrelkFont* face = trelk::face_of_program(program)) return glyph_in_face(*face, c);
    if (program.size() > kMaxProgramBytes || !pdf::sfnt_header_ok(program))
        return std::unexpected(GlyphError{GlyphError::NoGlyph});
    // `ft` lives only for this call, and the outline returned holds its own points.
    auto ft = pdf::FtFace::open_borrowed(program, pdf::Maps::ProgramOwn);
    if (!ft) return std::unexpected(GlyphError{GlyphError::NoGlyph});
    return outline_of(*ft, c);
}

ScriptOutline script_outline(std::string_view text) {
    std::size_t chars = 0;
    detail::for_each_char(text, [&](char32_t) { ++chars; });
    // Counted before any glyph is loaded, so an overlong text costs only the count.
    if (chars > kMaxScriptChars) return {};
    const pdf::FtFace* script = trelk::opened(SCRIPT_FACE);
    // The zero check also guards the divisions by upem below.
    if (!script || script->units_per_em() == 0) return {};
    ScriptOutline out;
    {
        FT_Face face = reinterpret_cast<FT_Face>(script->handle());
        const double upem = script->units_per_em();
        out.ascent = double(face->ascender) / upem;
        out.descent = double(face->descender) / upem;
    }
    double pen = 0;
    detail::for_each_char(text, [&](char32_t c) {
        auto glyph = outline_of(*trelk::opened(SCRIPT_FACE), c);
        if (!glyph) {
            const pdf::FtFace* fallback = trelk::opened(trelk::INTER_REGULAR_FACE);
            if (fallback) glyph = outline_of(*fallback, c);
        }
        // A character neither face has leaves the pen where it is, so no gap appears.
        if (!glyph) return;
        for (auto& contour : glyph->contours) {
            // Only the contour is dropped; the glyph's advance still counts, as it does for a
            // space.
            if (contour.size() < 3) continue;
            // Points from both faces are in em, so one pen serves them all. After a glyph of
            // advance 0.5 the next is shifted by 0.5, and if its advance is 0.6 the pen ends at
            // 1.1.
            for (Point& p : contour) p.x += pen;
            out.polygons.push_back(std::move(contour));
        }
        pen += glyph->advance;
    });
    out.advance = pen;
    return out;
}

std::optional<char32_t> script_missing(std::string_view text) {
    std::optional<char32_t> missing;
    detail::for_each_char(text, [&](char32_t c) {
        // Testing `missing` first keeps the earliest character and spares the lookups for the
        // rest.
        if (!missing && !trelk::face_has(SCRIPT_FACE, c) && !trelk::face_has(trelk::INTER_REGULAR_FACE, c))
            missing = c;
    });
    return missing;
}

}  // namespace dovel_fonts::script
