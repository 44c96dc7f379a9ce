// Line comments: the layout of the line with its leaders and caption, the
// line endings and the ellipse path the endings and shapes share.

#include <cmath>

#include "annot/appearance.h"
#include "annot/draw_numbers.h"
#include "annot/types.h"
#include "fonts/win_ansi.h"

namespace dovel_annot::appearance {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_fonts::std14::Std14;

namespace {

// The turn of an arrow's arms: cos 30 degrees and the value just below
// sin 30 degrees.
constexpr double kArmCos = 0.8660254037844387;
// The pair turns a unit vector by 30 degrees either way in line_end. Both arms of an arrow use the
// same two values, with the sign of the sine term swapped.
constexpr double kArmSin = 0.49999999999999994;
// The sine and cosine of 45 degrees are equal, so one factor does for both.
constexpr double kSlashTurn = 0.7071067811865476;
// Distance of a control point from the end of a quarter curve, as a share of the radius. With this
// value a cubic curve comes very close to a true quarter circle.
constexpr double kEllipseBezier = 0.55228475;
// Used both to measure the caption in line_layout and to set the font in draw_line. The two must
// agree, or the gap cut in the line no longer fits the text.
constexpr double kCaptionSize = 10;

// Writes a segment as a path of its own and strokes it at once, so it takes the colour, width and
// dash in force at that moment.
void append_seg(std::string& out, const symbols::LineLayout::Seg& s) {
    modify::append_numbers(out, {s[0], s[1]}, "m");
    // Overwrites the separator that ends the first operation, so that both stay on one line. This
    // relies on append_numbers ending its output with a separator byte.
    out.back() = ' ';
    modify::append_numbers(out, {s[2], s[3]}, "l S");
}

// Finite input can still overflow while a layout is computed. A single bad coordinate makes
// line_layout give up the whole layout, so no infinity or NaN reaches the drawing.
bool layout_finite(const symbols::LineLayout& l) {
    auto seg_ok = [](const symbols::LineLayout::Seg& s) {
        return detail::all_finite({s[0], s[1], s[2], s[3]});
    };
    if (!detail::all_finite({l.start[0], l.start[1], l.end[0], l.end[1]})) return false;
    for (const auto& s : l.segments)
        if (!seg_ok(s)) return false;
    for (const auto& s : l.leaders)
        if (!seg_ok(s)) return false;
    if (l.caption_leader && !seg_ok(*l.caption_leader)) return false;
    // The matrix is looked at only when there is a caption, since nothing is drawn from it
    // otherwise.
    if (l.caption) {
        for (double v : l.caption_matrix)
            if (!std::isfinite(v)) return false;
    }
    return true;
}

// A clamped finite number of the key, or `fallback`.
double clamped_number(const Dict& d, std::string_view key, double fallback) {
    auto v = detail::number_at(d, key);
    // NaN has to be caught before the clamp, which cannot order it. An infinite value also gives
    // the fallback and not the limit.
    if (!v || !std::isfinite(*v)) return fallback;
    return std::clamp(*v, -symbols::kMaxLeader, symbols::kMaxLeader);
}

}  // namespace

// A missing LE means two plain ends. An LE that is present but is not an array of exactly two
// known names gives nullopt, on which draw_line refuses the line.
std::optional<std::array<std::string, 2>> line_ending_names(const Dict& dict) {
    const Object* le = dict.get("LE");
    if (!le) return std::array<std::string, 2>{"None", "None"};
    const auto* a = le->as_array();
    if (!a || a->size() != 2) return std::nullopt;
    std::array<std::string, 2> out;
    for (std::size_t i = 0; i < 2; ++i) {
        auto name = (*a)[i].as_name();
        if (!name || !types::LineEnding::parse(*name)) return std::nullopt;
        out[i] = std::string(*name);
    }
    return out;
}

// Draws one ending at (x, y); the other point only supplies the direction. False means an unknown
// name or numbers that overflow, while a line without length succeeds and draws nothing.
bool line_end(std::string& out, std::string_view name, double x, double y, double other_x,
              double other_y, double width) {
    if (name == "None") return true;
    auto ending = types::LineEnding::parse(name);
    if (!ending) return false;
    const double vx = other_x - x;
    const double vy = other_y - y;
    // The difference of two finite coordinates can overflow, and so can the length taken from them
    // below.
    if (!std::isfinite(vx) || !std::isfinite(vy)) return false;
    const double len = std::hypot(vx, vy);
    if (!std::isfinite(len)) return false;
    // Without a length there is no direction, and the division below would give NaN.
    if (len == 0) return true;
    // The ending grows with the line: width 1 gives a size t of 9 and a half size D of 4.5.
    const double t = 3 * detail::non_negative(width) + 6;
    if (!std::isfinite(t)) return false;
    const double D = t / 2;
    // The unit vector points from this end into the line, so an arrow's arms run back along the
    // line and its tip sits on the end.
    double dx = vx / len;
    double dy = vy / len;
    using E = types::LineEnding;
    // Draws arm, tip, arm as one path, each arm t long. For width 1 at (0, 0) with the line
    // leaving to the right, the arms end near (7.79, 4.5) and (7.79, -4.5). The operator decides
    // whether the path stays open or is closed and filled.
    auto arrow = [&](double ux, double uy, std::string_view op) {
        const double px = ux * kArmCos - uy * kArmSin, py = ux * kArmSin + uy * kArmCos;
        const double mx = ux * kArmCos + uy * kArmSin, my = uy * kArmCos - ux * kArmSin;
        modify::append_numbers(out, {x + t * px, y + t * py}, "m");
        out.back() = ' ';
        modify::append_numbers(out, {x, y}, "l");
        out.back() = ' ';
        modify::append_numbers(out, {x + t * mx, y + t * my}, "l");
        out.back() = ' ';
        out += op;
        out += '\n';
    };
    switch (*ending) {
        case E::None: break;
        // The square stays parallel to the axes; the diamond below turns with the line.
        case E::Square:
            modify::append_numbers(out, {x - D, y - D, t, t}, "re h B");
            break;
        case E::Circle:
            // append_ellipse leaves a closed path without painting it, hence the separate
            // operator.
            symbols::append_ellipse(out, x - D, y - D, x + D, y + D);
            out += "B\n";
            break;
        case E::Diamond:
            modify::append_numbers(out, {x + dx * D, y + dy * D}, "m");
            out.back() = ' ';
            modify::append_numbers(out, {x - dy * D, y + dx * D}, "l");
            out.back() = ' ';
            modify::append_numbers(out, {x - dx * D, y - dy * D}, "l");
            out.back() = ' ';
            modify::append_numbers(out, {x + dy * D, y - dx * D}, "l h B");
            break;
        case E::OpenArrow: arrow(dx, dy, "S"); break;
        case E::ClosedArrow: arrow(dx, dy, "h B"); break;
        // The negated direction sends the arms outwards, beyond the end of the line.
        case E::ROpenArrow: arrow(-dx, -dy, "S"); break;
        case E::RClosedArrow: arrow(-dx, -dy, "h B"); break;
        case E::Butt:
            // Crosses the end at a right angle, D to each side, so the whole stroke is t long.
            append_seg(out, {x + dy * D, y - dx * D, x - dy * D, y + dx * D});
            break;
        case E::Slash: {
            const double k = kSlashTurn;
            // The sum and difference of dx and dy form a vector of length root 2 at 45 degrees to
            // the line; the factor k brings it back to length 1.
            append_seg(out, {x + k * (dx + dy) * D, y + k * (dy - dx) * D, x - k * (dx + dy) * D,
                             y - k * (dy - dx) * D});
            break;
        }
    }
    return true;
}

// False can also be returned after operators have been appended, when an ending fails, so the
// drawing is complete only if the result is true.
bool draw_line(const AnnotationLook& look, AppearanceDrawing& drawing) {
    auto l = nums(look.dict, "L");
    if (!l || l->size() != 4 || !detail::all_finite({(*l)[0], (*l)[1], (*l)[2], (*l)[3]}))
        return false;
    if (!look.colour) return false;
    auto endings = line_ending_names(look.dict);
    if (!endings) return false;
    const Rgb stroke = *look.colour;
    const ColourRead ic = color(look.dict, "IC");
    // Endings are filled with the line's own colour unless IC gives an RGB one.
    const Rgb fill = ic.kind == ColourRead::Kind::Rgb ? ic.rgb : stroke;
    // Keeps a layout computed here alive as long as the reference below uses it. A layout supplied
    // in look.line is used without a copy.
    std::optional<symbols::LineLayout> own;
    const symbols::LineLayout& layout =
        look.line ? *look.line
                  : own.emplace(symbols::line_layout(look.dict, (*l)[0], (*l)[1], (*l)[2], (*l)[3], look.width));
    std::string& g = drawing.graphics;
    modify::append_numbers(g, {stroke[0], stroke[1], stroke[2]}, "RG");
    modify::append_numbers(g, {fill[0], fill[1], fill[2]}, "rg");
    modify::append_numbers(g, {look.width}, "w 1 J 1 j");
    g += dash(look.dict);
    for (const auto& s : layout.leaders) append_seg(g, s);
    for (const auto& s : layout.segments) append_seg(g, s);
    if (layout.caption_leader) append_seg(g, *layout.caption_leader);
    // The dash is for the leaders and the line. It is cleared before the endings so that their
    // outlines are solid.
    g += "[] 0 d\n";
    // The ends come from the layout and not from L, so with leaders the endings sit on the shifted
    // line. Each end is given the opposite one as its direction.
    if (!line_end(g, (*endings)[0], layout.start[0], layout.start[1], layout.end[0],
                  layout.end[1], look.width) ||
        !line_end(g, (*endings)[1], layout.end[0], layout.end[1], layout.start[0],
                  layout.start[1], look.width))
        return false;
    if (layout.caption) {
        const auto& m = layout.caption_matrix;
        std::string& t = drawing.text;
        // The q and Q pair keeps the black fill and the font from affecting what follows.
        t += "q 0 g BT /Helv ";
        modify::append_numbers(t, {kCaptionSize}, "Tf");
        t.back() = ' ';
        modify::append_numbers(t, {m[0], m[1], m[2], m[3], m[4], m[5]}, "Tm");
        t.back() = ' ';
        const auto bytes = dovel_fonts::literal(dovel_fonts::win_ansi(*layout.caption));
        drawing.text.append(bytes.begin(), bytes.end());
        drawing.text += " Tj ET Q\n";
        drawing.resources.set("Font", font_resources_value(Std14::Helvetica));
    }
    return true;
}

}  // namespace dovel_annot::appearance

namespace dovel_annot::appearance::symbols {

LineLayout line_layout(const Dict& dict, double x1, double y1, double x2, double y2,
                       double width) {
    // The bare line from L. It is returned when the line has no usable length or when anything
    // computed later is not finite; leaders and caption are then dropped together.
    LineLayout fallback;
    fallback.segments.push_back({x1, y1, x2, y2});
    fallback.start = {x1, y1};
    fallback.end = {x2, y2};
    const double len = std::hypot(x2 - x1, y2 - y1);
    if (len == 0 || !std::isfinite(len)) return fallback;
    const double px = (x2 - x1) / len, py = (y2 - y1) / len;
    // The normal is the direction turned a quarter to the left: a line running right has its
    // normal pointing up.
    const double nx = -py, ny = px;
    LineLayout out = fallback;

    auto ll = detail::number_at(dict, "LL");
    if (ll && std::isfinite(*ll)) {
        const double leader = std::clamp(*ll, -kMaxLeader, kMaxLeader);
        // With a zero LL, LLO and LLE have no effect.
        if (leader != 0) {
            const double llo = detail::non_negative(clamped_number(dict, "LLO", 0));
            const double lle = detail::non_negative(clamped_number(dict, "LLE", 0));
            const double s = leader > 0 ? 1 : -1;
            const double dx = s * nx, dy = s * ny;
            // For LL 20, LLO 3 and LLE 5 on a line running right along y = 0, the line moves to y
            // = 23 and each leader runs from y = 3 to y = 28. A negative LL mirrors this below.
            const double X = std::fabs(leader) + llo;
            out.start = {x1 + X * dx, y1 + X * dy};
            out.end = {x2 + X * dx, y2 + X * dy};
            out.segments = {{out.start[0], out.start[1], out.end[0], out.end[1]}};
            out.leaders = {
                {x1 + llo * dx, y1 + llo * dy, x1 + (X + lle) * dx, y1 + (X + lle) * dy},
                {x2 + llo * dx, y2 + llo * dy, x2 + (X + lle) * dx, y2 + (X + lle) * dy}};
        }
    }

    auto caption = line_caption(dict);
    if (caption) {
        const double R = text_width_in(Std14::Helvetica, *caption, kCaptionSize);
        double qx = px, qy = py;
        // Text must not run leftwards, so the reading direction is flipped for such lines; a
        // vertical line reads upwards.
        if (!(px > 0 || (px == 0 && py >= 0))) qx = -px, qy = -py;
        double m = 0, l = 0;
        if (auto co = nums(dict, "CO"); co && co->size() == 2) {
            auto clamp = [](double v) {
                return std::isfinite(v) ? std::clamp(v, -kMaxLeader, kMaxLeader) : 0.0;
            };
            m = clamp((*co)[0]);
            l = clamp((*co)[1]);
        }
        const Object* cp = dict.get("CP");
        const bool top = cp && cp->is_name("Top");
        // The product is 1 or -1 and turns an offset in reading direction into one from the line's
        // start. With length 100 and m = 10, a line drawn right to left gives 40.
        const double along = (px * qx + py * qy) * m + 0.5 * len;
        const double ax = out.start[0] + along * px, ay = out.start[1] + along * py;
        // Height of the baseline over the line. On top it clears half the stroke by 2; otherwise
        // it drops 3.5 below, so the line runs through the text.
        const double h = (top ? 0.5 * detail::non_negative(width) + 2 : -3.5) + l;
        const double ox = ax - 0.5 * R * qx + h * -qy, oy = ay - 0.5 * R * qy + h * qx;
        out.caption = std::move(caption);
        out.caption_matrix = {qx, qy, -qy, qx, ox, oy};
        // A caption near the line opens a gap in it. With length 100, text width 40 and the middle
        // at 50, pieces 0 to 28 and 72 to 100 remain. A caption longer than the line can leave no
        // piece at all.
        if (!top && std::fabs(l) < 5) {
            const double g = 0.5 * R + 2;
            const double a = std::min(len, std::max(0.0, along - g));
            const double b = std::min(len, std::max(0.0, along + g));
            const double sx = out.start[0], sy = out.start[1];
            out.segments.clear();
            if (a > 0) out.segments.push_back({sx, sy, sx + a * px, sy + a * py});
            if (len > b)
                out.segments.push_back({sx + b * px, sy + b * py, sx + len * px, sy + len * py});
        } else if (!top) {
            // The caption is off the line, which stays whole; a connector stops 4 short of the
            // offset, so l = 20 gives 16 and l = -20 gives -16.
            const double z = l > 0 ? l - 4 : l + 4;
            out.caption_leader = {ax, ay, ax + z * -qy, ay + z * qx};
        }
    }
    return layout_finite(out) ? out : fallback;
}

std::string ellipse(double x1, double y1, double x2, double y2) {
    std::string out;
    append_ellipse(out, x1, y1, x2, y2);
    return out;
}

// Four quarter curves inside the box, from the right to the top, left and bottom and back, each
// starting where the last one ended. The path is closed but not painted, so the caller adds the
// operator.
void append_ellipse(std::string& out, double x1, double y1, double x2, double y2) {
    const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const double rx = (x2 - x1) / 2, ry = (y2 - y1) / 2;
    const double k = kEllipseBezier;
    modify::append_numbers(out, {cx + rx, cy}, "m");
    auto curve = [&](double a, double b, double c, double d, double e, double f) {
        modify::append_numbers(out, {a, b, c, d, e, f}, "c");
    };
    curve(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry);
    curve(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy);
    curve(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry);
    curve(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy);
    out += "h\n";
}

}  // namespace dovel_annot::appearance::symbols
