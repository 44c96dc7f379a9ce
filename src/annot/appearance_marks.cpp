// Freehand ink, text markup over quadrilaterals, carets and the outline of
// redaction marks.
#include <fmt/format.h>

#include <cmath>

#include "annot/appearance.h"
#include "annot/draw_numbers.h"

namespace dovel_annot::appearance {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_fonts::std14::Std14;
using modify::n;

namespace {

// A one-point stroke is drawn to this far to the right, so its round caps
// show a dot.
constexpr double kDotLength = 0.01;
// Shares of the quadrilateral's height, counted from its lower edge.
constexpr double kUnderlineAt = 0.08;
constexpr double kStrikeOutAt = 0.42;
constexpr Rgb kCaretColour{0, 0.47, 0.84};
constexpr Rgb kRedactColour{0.89, 0.13, 0.13};
// Has to be the same sign that draw_caret measures as U+00B6, or the room worked out for it is
// wrong.
constexpr std::uint8_t kPilcrowByte = 182;

// Returns the closed outline followed by the painting operator the caller picks.
std::string quad_path(const Quad& q, std::string_view op) {
    // A quad holds upper left, upper right, lower left, lower right. The last two are swapped to
    // walk round the edge; in stored order the outline would cross itself.
    const double xy[8] = {q[0], q[1], q[2], q[3], q[6], q[7], q[4], q[5]};
    constexpr std::string_view kOps[4] = {" m ", " l ", " l ", " l h "};
    std::string out;
    for (std::size_t i = 0; i < 4; ++i) {
        modify::append_n(out, xy[2 * i]);
        out += ' ';
        modify::append_n(out, xy[2 * i + 1]);
        out += kOps[i];
    }
    out += op;
    out += '\n';
    return out;
}

}  // namespace

// Turns n points into n - 1 cubic curves that pass through them all. A segment holds two control
// points and its end, while its start is the end of the one before. Fewer than two points give
// none.
std::vector<Segment> smooth_segments(std::span<const Point> p) {
    std::vector<Segment> out;
    if (p.size() < 2) return out;
    const std::size_t last = p.size() - 1;
    out.reserve(last);
    for (std::size_t i = 0; i < last; ++i) {
        // At the first and last point the missing neighbour is replaced by the point itself.
        const Point& before = p[i == 0 ? 0 : i - 1];
        const Point& a = p[i];
        const Point& b = p[i + 1];
        const Point& after = p[std::min(i + 2, last)];
        // The tangent at a point follows the line between its neighbours. For (0, 0), (6, 6), (12,
        // 0) the first curve has controls (1, 1) and (4, 6), and the second starts with (8, 6), so
        // the curve passes (6, 6) level and without a corner.
        out.push_back({a[0] + (b[0] - before[0]) / 6, a[1] + (b[1] - before[1]) / 6,
                       b[0] - (after[0] - a[0]) / 6, b[1] - (after[1] - a[1]) / 6, b[0], b[1]});
    }
    return out;
}

namespace {

// The segments carry no starting point, so the caller must have written the "m" for the first
// point already.
void append_smooth_curve(std::string& out, std::span<const Segment> segments) {
    // An estimate of 48 bytes per curve saves repeated growth; a longer text still fits.
    out.reserve(out.size() + segments.size() * 48);
    for (const Segment& s : segments) modify::append_numbers(out, {s[0], s[1], s[2], s[3], s[4], s[5]}, "c");
}

}  // namespace

std::string smooth_curve(std::span<const Segment> segments) {
    std::string out;
    append_smooth_curve(out, segments);
    return out;
}

// Any stroke that is not an array of numbers fails the whole drawing, even after earlier strokes
// have been appended.
bool draw_ink(const AnnotationLook& look, AppearanceDrawing& drawing) {
    if (!look.colour) return false;
    const Object* list = look.dict.get("InkList");
    const auto* strokes = list ? list->as_array() : nullptr;
    if (!strokes) return false;
    std::string& g = drawing.graphics;
    const Rgb& c = *look.colour;
    modify::append_numbers(g, {c[0], c[1], c[2]}, "RG");
    modify::append_numbers(g, {look.width}, "w 1 J 1 j");
    g += dash(look.dict);
    // Shared by the strokes to reuse its memory, so it has to be cleared for each one.
    std::vector<Point> pts;
    for (const Object& stroke : *strokes) {
        const auto* numbers = stroke.as_array();
        if (!numbers) return false;
        pts.clear();
        pts.reserve(numbers->size() / 2);
        // Checks every entry before the loop below dereferences the values, including an odd last
        // one that is then not used.
        for (std::size_t i = 0; i < numbers->size(); ++i) {
            if (!detail::number_of(&(*numbers)[i])) return false;
        }
        // Five numbers give two points; the fifth has no partner.
        for (std::size_t i = 0; i + 1 < numbers->size(); i += 2)
            pts.push_back({*(*numbers)[i].as_f64(), *(*numbers)[i + 1].as_f64()});
        // An empty stroke is skipped and the others are still drawn.
        if (pts.empty()) continue;
        modify::append_numbers(g, {pts[0][0], pts[0][1]}, "m");
        if (pts.size() == 1)
            modify::append_numbers(g, {pts[0][0] + kDotLength, pts[0][1]}, "l");
        else if (pts.size() == 2)
            modify::append_numbers(g, {pts[1][0], pts[1][1]}, "l");
        else
            append_smooth_curve(g, smooth_segments(pts));
        g += "S\n";
    }
    return true;
}

// Highlight, Underline and StrikeOut have branches of their own; any other subtype is drawn as a
// squiggle.
bool draw_markup(const AnnotationLook& look, AppearanceDrawing& drawing) {
    if (!look.document) return false;
    auto qs = quads(*look.document, look.dict);
    if (!qs || !look.colour) return false;
    const Rgb& c = *look.colour;
    std::string& g = drawing.graphics;
    // Counts over all quads of the comment, so that many small quads cannot add up to an unbounded
    // drawing.
    double steps = 0;
    for (const Quad& q : *qs) {
        // Length of the left edge, which also holds for turned text.
        const double h = std::hypot(q[0] - q[4], q[1] - q[5]);
        if (look.subtype == "Highlight") {
            g += rg(c[0], c[1], c[2]);
            g += quad_path(q, "f");
        } else if (look.subtype == "Underline" || look.subtype == "StrikeOut") {
            const double at = look.subtype == "Underline" ? kUnderlineAt : kStrikeOutAt;
            // Seven percent of the height within 0.5 and 3: a height of 12 gives 0.84, a height of
            // 100 gives 3.
            const double w = std::min(3.0, std::max(0.5, 0.07 * h));
            // Both ends are placed between the lower and upper corner of their own side, so the
            // line follows a slanted quad. At height 10 an underline lies 0.8 above the lower
            // edge.
            g += fmt::format("{}{} w\n{} {} m {} {} l S\n", rg_stroke(c[0], c[1], c[2]), n(w),
                             n(q[4] + at * (q[0] - q[4])), n(q[5] + at * (q[1] - q[5])),
                             n(q[6] + at * (q[2] - q[6])), n(q[7] + at * (q[3] - q[7])));
        } else {
            const double bx = q[6] - q[4], by = q[7] - q[5];
            // A step is a quarter of the height but at least 1.5. Height 12 and length 100 give
            // steps of 3, thus 34 of them.
            double k = std::ceil(std::hypot(bx, by) / std::max(0.25 * h, 1.5));
            // After this k is at least 1 and bounded, as the conversion to an integer and the
            // division by k below require.
            k = std::isnan(k) ? 1 : std::clamp(k, 1.0, kMaxSquiggleSteps);
            steps += k;
            if (steps > kMaxSquiggleStepsTotal) return false;
            const double a = std::max(0.06 * h, 0.75);
            // Upwards is the direction of the left edge. A quad without height keeps the plain
            // vertical, since dividing by h would fail.
            double ux = 0, uy = 1;
            if (h != 0) ux = (q[0] - q[4]) / h, uy = (q[1] - q[5]) / h;
            g += fmt::format("{}{} w 1 j\n", rg_stroke(c[0], c[1], c[2]),
                             n(std::min(2.0, std::max(0.5, 0.05 * h))));
            const auto count = static_cast<std::size_t>(k);
            // One point more than steps, to reach the far corner. Even points lie 2a above the
            // lower edge and odd ones on it.
            for (std::size_t j = 0; j <= count; ++j) {
                const double t = static_cast<double>(j) / k;
                const double o = j % 2 == 0 ? 2 * a : 0;
                modify::append_numbers(g, {q[4] + t * bx + o * ux, q[5] + t * by + o * uy}, j == 0 ? "m" : "l");
            }
            g += "S\n";
        }
    }
    return true;
}

// Bytes the caret's pilcrow sign takes in the text part (its two
// operations with three short numbers).
constexpr std::size_t kSignText = 64;

// Cannot fail: unusable RD values are ignored, and a sign that finds no room is left out while the
// caret is still drawn.
void draw_caret(const AnnotationLook& look, AppearanceDrawing& drawing) {
    const Rgb c = look.colour.value_or(kCaretColour);
    auto [x1, y1, x2, y2] = look.rect;
    if (auto rd = nums(look.dict, "RD"); rd && rd->size() == 4) {
        bool usable = true;
        for (double v : *rd) usable = usable && std::isfinite(v) && v >= 0;
        // RD insets left, top, right and bottom in that order, while y grows upwards, so its
        // second number lowers y2 and its fourth raises y1.
        const double a = x1 + (*rd)[0], b = y1 + (*rd)[3], cc = x2 - (*rd)[2], d = y2 - (*rd)[1];
        // All four insets apply or none does; a box turned inside out keeps the full rectangle.
        if (usable && a < cc && b < d) x1 = a, y1 = b, x2 = cc, y2 = d;
    }
    // Taken from the full rectangle, because the sign goes into the strip between the caret and
    // this edge.
    const double right = look.rect[2];
    std::optional<std::array<double, 3>> sign;  // size, x, y
    const Object* sy = look.dict.get("Sy");
    if (sy && sy->is_name("P")) {
        const double s = 0.6 * (y2 - y1);
        const double gap = 0.1 * s;
        const double need = text_width_in(Std14::Helvetica, "\u00B6", s) + gap;
        double room = right - x2;
        // The caret first gives up to half its width, then the sign shrinks. With need 10, room 2
        // and a caret 12 wide, x2 moves by 6, room becomes 8 and the factor below is 0.8.
        if (need > room) {
            const double half = (x2 - x1) / 2;
            x2 -= std::isnan(half) ? need - room : std::min(need - room, half);
            room = right - x2;
        }
        const double f = need > room ? room / need : 1;
        const double size = s * f;
        if (size > 0 && std::isfinite(size)) sign = {{size, x2 + gap * f, y1 + 0.18 * s * f}};
    }
    const double cx = (x1 + x2) / 2, e = 0.1 * (x2 - x1), d = y2 - y1;
    std::string& g = drawing.graphics;
    modify::append_numbers(g, {c[0], c[1], c[2]}, "rg");
    modify::append_numbers(g, {x1, y1}, "m");
    g.back() = ' ';
    // The sides are mirrored curves that meet in the tip at (cx, y2); closing the path draws the
    // base.
    modify::append_numbers(g, {cx - e, y1 + 0.2 * d, cx, y2 - 0.25 * d, cx, y2}, "c");
    g.back() = ' ';
    modify::append_numbers(g, {cx, y2 - 0.25 * d, cx + e, y1 + 0.2 * d, x2, y1}, "c h f");
    if (sign) {
        std::string& t = drawing.text;
        // Room for the whole sign at once.
        t.reserve(t.size() + kSignText);
        t += "BT /Helv ";
        modify::append_numbers(t, {(*sign)[0]}, "Tf");
        t.back() = ' ';
        modify::append_numbers(t, {(*sign)[1], (*sign)[2]}, "Td");
        t.back() = ' ';
        // This byte is neither a bracket nor a backslash, so the string needs no escaping.
        t += '(';
        t += static_cast<char>(kPilcrowByte);
        drawing.text += ") Tj ET\n";
        drawing.resources.set("Font", font_resources_value(Std14::Helvetica));
    }
}

// With QuadPoints the colour is OC, then the comment's own, then the default. Without them OC is
// required, and its absence gives false with nothing drawn.
bool draw_redaction(const AnnotationLook& look, AppearanceDrawing& drawing) {
    std::optional<Rgb> outline;
    if (auto oc = nums(look.dict, "OC");
        oc && oc->size() == 3 && detail::all_finite({(*oc)[0], (*oc)[1], (*oc)[2]}))
        outline = Rgb{std::clamp((*oc)[0], 0.0, 1.0), std::clamp((*oc)[1], 0.0, 1.0),
                      std::clamp((*oc)[2], 0.0, 1.0)};
    std::vector<Quad> marks;
    Rgb c{};
    if (look.dict.contains("QuadPoints")) {
        if (!look.document) return false;
        auto qs = quads(*look.document, look.dict);
        if (!qs) return false;
        marks = std::move(*qs);
        c = outline ? *outline : look.colour.value_or(kRedactColour);
    } else {
        if (!outline) return false;
        const auto [x1, y1, x2, y2] = look.rect;
        // The inset of 0.5 keeps the stroke of width 1 inside the rectangle: an edge at 0 is drawn
        // at 0.5 and covers 0 to 1.
        marks.push_back({x1 + 0.5, y2 - 0.5, x2 - 0.5, y2 - 0.5, x1 + 0.5, y1 + 0.5, x2 - 0.5,
                         y1 + 0.5});
        c = *outline;
    }
    drawing.graphics += fmt::format("{}1 w\n", rg_stroke(c[0], c[1], c[2]));
    for (const Quad& q : marks) drawing.graphics += quad_path(q, "S");
    return true;
}

}  // namespace dovel_annot::appearance
