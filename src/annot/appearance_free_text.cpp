// Free-text appearances: text boxes, typewriter text and callouts. The frame
// (callout line, fill and border: rectangle, circle, oval or cloud) is drawn
// first and gives the text box; the text is wrapped into it, clipped to it,
// and only the lines whose baselines lie inside it are laid out and drawn,
// Thai runs through the shaped fonts.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "annot/appearance.h"
#include "annot/draw_numbers.h"
#include "annot/text_style.h"
#include "annot/types.h"
#include "fonts/normal_form.h"
#include "fonts/shaped_text.h"
#include "fonts/shaping.h"
#include "fonts/win_ansi.h"

namespace dovel_annot::appearance {

using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_fonts::std14::Std14;
using modify::n;
namespace shaped = dovel_fonts::shaped_text;

namespace {

// Line height, ascent and descent are multiples of the font size. Ascent and descent add up to one
// line height, so a single line at the default reaches takes up exactly one step when a block is
// centred.
constexpr double kLineHeight = 1.2;
constexpr double kAscent = 0.9;
constexpr double kDescent = 0.3;
// A callout line is stroked at least this wide, so it still shows when the border width is 0.
constexpr double kMinCalloutWidth = 0.5;
// Keeps the circle's division below away from zero when the box has no size.
constexpr double kMinHypot = 0.000001;

// `text_box` is in the coordinates the form is drawn in, which for turned text start at 0, 0.
// `round` follows the border shape even when a cloud is drawn, and makes the text a centred block.
struct Frame {
    Box text_box{};
    bool round = false;
};

enum class Shape { Rectangle, Oval, Circle };

// A callout counts as a rectangle whatever DVBorderShape says. The names are case-sensitive, and a
// value that isn't a name, such as the string (Circle), also gives a rectangle.
Shape shape_of(const Dict& dict) {
    if (dict.contains("CL")) return Shape::Rectangle;
    auto name = dict.name("DVBorderShape");
    if (name && *name == "Circle") return Shape::Circle;
    if (name && *name == "Oval") return Shape::Oval;
    return Shape::Rectangle;
}

// White stands in for a missing fill, because the fill colour at the start of a content stream is
// black and a shape filled after this line would otherwise take that.
std::string fill_line(const std::optional<Rgb>& fill) {
    const Rgb c = fill.value_or(Rgb{1, 1, 1});
    return rg(c[0], c[1], c[2]);
}

// The callout line with its ending; the box becomes the inner box.
bool callout(const Dict& dict, Box& box, const std::optional<Rgb>& fill, const Rgb& stroke,
             double bw, std::string& out) {
    // Two or three points are accepted. Failing here drops the whole appearance, not just the
    // line.
    auto cl = nums(dict, "CL");
    if (!cl || (cl->size() != 4 && cl->size() != 6)) return false;
    std::array<double, 4> d{0, 0, 0, 0};
    // A missing or null RD means no insets, while one that is present but malformed makes the
    // callout fail.
    if (const Object* rd = dict.get("RD"); rd && !rd->is_null()) {
        auto v = nums(dict, "RD");
        if (!v || v->size() != 4) return false;
        for (std::size_t i = 0; i < 4; ++i) {
            // Written as a negated comparison so that NaN is refused along with negative numbers.
            if (!((*v)[i] >= 0)) return false;
            d[i] = (*v)[i];
        }
    }
    // The insets come off left, bottom, right and top. Rect [0 0 200 100] with RD [10 20 30 40]
    // becomes 10, 20, 170, 60, a box of 160 × 40. The caller's box is changed even if a later
    // check fails.
    box = {box[0] + d[0], box[1] + d[1], box[2] - d[2], box[3] - d[3]};
    if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) return false;
    std::string ending = "None";
    // A missing LE means no ending. One that is present has to be a known ending given as a plain
    // name; an array or a string fails.
    if (const Object* le = dict.get("LE")) {
        auto name = le->as_name();
        if (!name || !types::LineEnding::parse(*name)) return false;
        ending = std::string(*name);
    }
    // A number too large for a double, such as 1e400, arrives as infinity and has to be refused
    // before it is written into the content.
    for (double v : *cl)
        if (!std::isfinite(v)) return false;
    const double width = bw > kMinCalloutWidth ? bw : kMinCalloutWidth;
    out += rg_stroke(stroke[0], stroke[1], stroke[2]) + fill_line(fill);
    out += fmt::format("{} w 1 J 1 j\n", n(width));
    for (std::size_t i = 0; i + 1 < cl->size(); i += 2)
        out += fmt::format("{} {} {}\n", n((*cl)[i]), n((*cl)[i + 1]), i == 0 ? "m" : "l");
    out += "S\n";
    // The ending sits at the first point and takes its direction from the second. By now `out`
    // already holds the line, so on false the caller has to throw the content away.
    return line_end(out, ending, (*cl)[0], (*cl)[1], (*cl)[2], (*cl)[3], width);
}

std::optional<Box> cloud(const AnnotationLook& look, const Box& box, const Rgb& stroke,
                         double bw, std::string& out) {
    // A cloud is stroked even with a zero border, at width 1. `look.cloud` is read without a
    // check, so the caller must have made sure it is set.
    const double w = bw > 0 ? bw : 1;
    const double r = cloud_size(*look.cloud, w);
    auto inner = cloud_inner(look.dict, box, r, w);
    if (!inner) return std::nullopt;
    const auto [x0, y0, x1, y1] = *inner;
    out += rg_stroke(stroke[0], stroke[1], stroke[2]) + fill_line(look.colour);
    out += fmt::format("{} w 1 j\n", n(w)) + dash(look.dict);
    const Point corners[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    out += cloud_path(corners, r);
    // White was set as the fill colour when there is none, but the path is then only stroked. The
    // dash is reset so that it doesn't carry over to what is drawn next.
    out += look.colour ? "B\n[] 0 d\n" : "S\n[] 0 d\n";
    return inner;
}

// The text box inside a circle or oval drawn in `box`.
std::optional<Box> round_text_box(const Dict& dict, const Box& box, Shape shape, double bw,
                                  bool sideways) {
    Box t;
    // Only the first two insets count, and each applies to both opposite sides: RD [5 8 0 0] in a
    // 200 × 100 box gives 5, 8 with size 190 × 84.
    if (auto rd = inset(dict)) {
        double dx = (*rd)[0], dy = (*rd)[1];
        // The insets refer to the unturned rectangle, but for a quarter turn `box` has its sides
        // exchanged, so the insets must be exchanged too.
        if (sideways) std::swap(dx, dy);
        t = {box[0] + dx, box[1] + dy, box[2] - dx, box[3] - dy};
    } else {
        const double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
        double hx = (box[2] - box[0]) / 2, hy = (box[3] - box[1]) / 2;
        const double e = detail::non_negative(bw) + 1;
        if (shape == Shape::Circle) {
            // Scales the box, keeping its proportions, until its half diagonal equals the circle's
            // radius less the border and a gap of 1. For 100 × 50 with border 1, k = (25 - 2) /
            // 55.9 = 0.411, giving half sides of about 20.6 and 10.3.
            const double k = (std::min(hx, hy) - e) / std::max(std::hypot(hx, hy), kMinHypot);
            hx *= k, hy *= k;
        } else {
            // The largest rectangle inside an ellipse has half sides of the semi-axes divided by
            // the square root of 2.
            hx = (hx - e) / std::sqrt(2.0), hy = (hy - e) / std::sqrt(2.0);
        }
        // A thick border can make the half sides negative; this floor turns them into a box of one
        // unit, the least size accepted below.
        hx = std::max(hx, 0.5), hy = std::max(hy, 0.5);
        t = {cx - hx, cy - hy, cx + hx, cy + hy};
    }
    if (!(t[2] - t[0] >= 1) || !(t[3] - t[1] >= 1)) return std::nullopt;
    return t;
}

void round_border(const Dict& dict, const Box& box, Shape shape, const std::optional<Rgb>& fill,
                  const Rgb& stroke, double bw, std::string& out) {
    // A stroke is centred on its path, so the path moves in by half the border width to keep the
    // outer edge on the box.
    Box o{box[0] + bw / 2, box[1] + bw / 2, box[2] - bw / 2, box[3] - bw / 2};
    if (shape == Shape::Circle) {
        // The circle takes the shorter side and stays centred: 100 × 50 with border 1 gives side
        // 49 and the square 25.5, 0.5, 74.5, 49.5.
        const double side = std::min(o[2] - o[0], o[3] - o[1]);
        const double cx = (o[0] + o[2]) / 2, cy = (o[1] + o[3]) / 2;
        o = {cx - side / 2, cy - side / 2, cx + side / 2, cy + side / 2};
    }
    const std::string path = symbols::ellipse(o[0], o[1], o[2], o[3]);
    // Painting ends the current path, so it is written again for the stroke, which comes second
    // and covers the edge of the fill.
    if (fill) out += rg((*fill)[0], (*fill)[1], (*fill)[2]) + path + "f\n";
    if (bw > 0)
        out += rg_stroke(stroke[0], stroke[1], stroke[2]) + fmt::format("{} w\n", n(bw)) +
               dash(dict) + path + "S\n[] 0 d\n";
}

void rect_border(const Dict& dict, const Box& b, const std::optional<Rgb>& fill, const Rgb& stroke,
                 double bw, std::string& out) {
    // The fill covers the whole box while the stroke below is moved in by half its width: a 200 ×
    // 100 box with border 1 is stroked as 0.5 0.5 199 99.
    if (fill)
        out += rg((*fill)[0], (*fill)[1], (*fill)[2]) +
               fmt::format("{} {} {} {} re f\n", n(b[0]), n(b[1]), n(b[2] - b[0]), n(b[3] - b[1]));
    if (bw > 0)
        out += rg_stroke(stroke[0], stroke[1], stroke[2]) + fmt::format("{} w\n", n(bw)) +
               dash(dict) +
               fmt::format("{} {} {} {} re S\n[] 0 d\n", n(b[0] + bw / 2), n(b[1] + bw / 2),
                           n(b[2] - b[0] - bw), n(b[3] - b[1] - bw));
}

// Writes what lies under the text and gives the text box, or none when the
// comment can't be drawn.
std::optional<Frame> frame(const AnnotationLook& look, Box box, const Rgb& stroke, double bw,
                           bool sideways, std::string& out) {
    const Dict& dict = look.dict;
    const bool has_callout = dict.contains("CL");
    // The callout comes first because it shrinks `box`, and the border and text box below are
    // built from the shrunken one. On none, `out` may hold part of a frame and must not be used.
    if (has_callout && !callout(dict, box, look.colour, stroke, bw, out)) return std::nullopt;
    const Shape shape = shape_of(dict);
    Frame f;
    f.round = shape != Shape::Rectangle;
    if (look.cloud) {
        // A callout and a cloud can't be combined.
        if (has_callout) return std::nullopt;
        auto inner = cloud(look, box, stroke, bw, out);
        if (!inner) return std::nullopt;
        f.text_box = *inner;
    } else if (f.round) {
        auto t = round_text_box(dict, box, shape, bw, sideways);
        if (!t) return std::nullopt;
        round_border(dict, box, shape, look.colour, stroke, bw, out);
        f.text_box = *t;
    } else {
        rect_border(dict, box, look.colour, stroke, bw, out);
        f.text_box = box;
    }
    return f;
}

enum class Align { Left, Centre, Right };

// A round frame centres its text whatever Q says. Otherwise Q has to be a number with a whole
// value: 1.0 centres, while 1.5, the string (1) and 7 all fall back to left.
Align alignment(const Dict& dict, bool round) {
    if (round) return Align::Centre;
    const Object* q = dict.get("Q");
    if (!q || (q->kind() != Object::Kind::Integer && q->kind() != Object::Kind::Real))
        return Align::Left;
    auto v = q->as_int();
    if (v && *v == 1) return Align::Centre;
    if (v && *v == 2) return Align::Right;
    return Align::Left;
}

// How many lines have a baseline at or above `floor` when the first lies at
// `first` and each next one `step` lower; saturating.
std::size_t lines_above(double first, double floor, double step) {
    // The negated test also gives 0 for NaN.
    if (!(first >= floor)) return 0;
    // With first 86.2, floor -12 and step 14.4 the quotient is 6.8, so 7 lines qualify. A step of
    // 0 gives infinity or NaN, which the next test catches.
    const double count = std::floor((first - floor) / step) + 1;
    // Converting a double that is out of range is undefined behaviour. Half the maximum leaves the
    // caller room to add to the count without wrapping.
    if (!(count < 1e15)) return std::numeric_limits<std::size_t>::max() / 2;
    return static_cast<std::size_t>(count);
}

// Stacked Thai marks can rise above the default ascent. The reach is in multiples of the font
// size, and the default is the least returned.
double reach_above(const std::string& line) {
    auto reach = shaped::thai_reach(line);
    return reach ? std::max(kAscent, reach->second) : kAscent;
}

double reach_below(const std::string& line) {
    auto reach = shaped::thai_reach(line);
    // The lower reach is measured upwards from the baseline, so it is negated to get a depth.
    return reach ? std::max(kDescent, -reach->first) : kDescent;
}

// Alternative 1 is a run of shaped glyphs whose advances scale with the font size; alternative 0
// is plain text measured in the standard face.
double piece_width(const shaped::LinePiece& piece, Std14 face, double s) {
    if (const auto* run = std::get_if<1>(&piece.value)) {
        double w = 0;
        for (const auto& c : *run) w += c.advance * s;
        return w;
    }
    return text_width_in(face, std::get<0>(piece.value), s);
}

}  // namespace

std::optional<Stream> draw_free_text(const AnnotationLook& look, AppearanceDrawing& drawing,
                                     std::optional<Std14> dr_face) {
    // Each word is measured on its own: the face is opened once for all.
    const dovel_fonts::shaping::GlyphProgramScope programs;
    const Dict& dict = look.dict;
    const auto style = text_style::text_style(dict, dr_face);
    const double s = style.size;
    const Std14 face = style.face;
    // Border and callout line take the stroke colour of DA, or the text colour when it has none.
    const Rgb stroke = da_border(dict).value_or(style.colour);
    const auto& r = look.rect;
    // A callout isn't turned, since its line is given in page coordinates.
    const int rotation = dict.contains("CL") ? 0 : detail::quarter_turns(dict.get("DVTextRotate"));
    Box box = r;
    if (rotation != 0) {
        // Turned text is laid out upright in a box at the origin, with the sides exchanged for a
        // quarter turn, and the form's Matrix turns it into place at the end. Rect [100 50 300
        // 150] at 90 degrees gives the box 0, 0, 100, 200.
        double W = r[2] - r[0], H = r[3] - r[1];
        if (!(W >= 1) || !(H >= 1)) return std::nullopt;
        if (rotation != 180) std::swap(W, H);
        box = {0, 0, W, H};
    }
    const double bw = border_width(dict);
    // Empties `drawing.graphics`, so the drawing can't be reused even if none is returned below.
    std::string out = std::move(drawing.graphics);
    auto f = frame(look, box, stroke, bw, rotation == 90 || rotation == 270, out);
    if (!f) return std::nullopt;
    const auto [bx0, by0, bx1, by1] = f->text_box;

    std::string text;
    // Drawn composed: a letter with a combining mark that has a precomposed
    // form is that one character.
    if (const Object* c = dict.get("Contents"); c && c->as_string())
        text = dovel_fonts::normal_form::nfc(string_text_of(*c->as_string()));
    const Align align = alignment(dict, f->round);
    const auto& op = look.opacities;
    // Set after the frame is drawn, so that this graphics state applies to the text alone.
    if (!(op.fill == op.text)) out += "/GS1 gs\n";
    out += fmt::format("{} {} {} {} re W n\nBT\n/{} {} Tf\n", n(bx0), n(by0), n(bx1 - bx0),
                       n(by1 - by0), resource_name(face), n(s));
    out += rg(style.colour[0], style.colour[1], style.colour[2]);

    const double pad = bw + 2;
    // The floor of 1 keeps the wrapping width positive in a very narrow box.
    const double avail = std::max(bx1 - bx0 - 2 * pad, 1.0);
    const double step = kLineHeight * s;
    // Only the lines whose baselines can lie in the box are wrapped: with the
    // default ascent the first baseline is the highest it can be. A centred
    // block moves down only when all its lines fit the box, so counting up to
    // one line more than fits is enough to centre it.
    // One line more than the count covers its rounding.
    std::size_t wanted = lines_above(by1 - pad - kAscent * s, by0 - s, step) + 1;
    if (f->round) wanted = std::max(wanted, lines_above(by1 - by0 - 2 * pad, 0, step) + 1);
    // One line more than `wanted` is asked for, so that a longer result shows that the text goes
    // on beyond what was counted.
    auto lines = wrap_in(face, text, s, avail, wanted + 1);
    const bool all_lines = lines.size() <= wanted;

    const double up = lines.empty() ? kAscent : reach_above(lines.front());
    double y = by1 - pad - up * s;
    // Centring needs the height of the whole block, which is known only when all its lines were
    // wrapped.
    if (f->round && all_lines) {
        const double down = lines.empty() ? kDescent : reach_below(lines.back());
        const double count = static_cast<double>(std::max<std::size_t>(lines.size(), 1));
        // Reach beyond the default ascent and descent is added to the plain line steps. One
        // 12-point line in a text box 90 high with pad 3 has block 14.4 and slack (84 - 14.4) / 2
        // = 34.8. With negative slack the block stays at the top.
        const double block = (up - kAscent + down - kDescent) * s + count * step;
        const double slack = (by1 - by0 - 2 * pad - block) / 2;
        if (slack > 0) y -= slack;
    }
    std::size_t drawn = 0;
    // A baseline may lie up to one font size below the box, because the upper part of such a line
    // still shows inside the clip.
    for (double baseline = y; drawn < lines.size() && baseline >= by0 - s; baseline -= step)
        ++drawn;

    Dict fonts = font_resources(face);
    // Passing `drawn` keeps lines outside the box from being turned into glyphs. Shaped fonts that
    // are needed are added to `fonts`.
    const auto laid = shaped::appearance_lines(lines, drawn, fonts, shaped::Scripts::All);
    // Set when a shaped run has selected its own font. It lives outside the loop because the
    // selected font carries over from one line to the next.
    bool reselect = false;
    for (std::size_t i = 0; i < drawn && i < laid.lines.size(); ++i, y -= step) {
        const auto& pieces = laid.lines[i];
        double width = 0;
        for (const auto& p : pieces) width += piece_width(p, face, s);
        double x = bx0 + pad;
        if (align == Align::Right) x = bx1 - pad - width;
        if (align == Align::Centre) x = bx0 + pad + (avail - width) / 2;
        // Each piece's place, left to right; then drawn in logical order.
        std::vector<double> at(pieces.size());
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            at[k] = x;
            x += piece_width(pieces[k], face, s);
        }
        for (const std::size_t k : shaped::drawing_order(std::span<const shaped::LinePiece>(pieces))) {
            const auto& p = pieces[k];
            // The drawing order can differ from the order on the page, so x comes from the stored
            // places instead of running on from the last piece.
            x = at[k];
            if (const auto* run = std::get_if<1>(&p.value)) {
                laid.fonts.show(out, *run, x, y, s, 0, 0, reselect, p.rtl);
                continue;
            }
            const std::string& plain = std::get<0>(p.value);
            if (reselect) {
                out += '/';
                out += resource_name(face);
                out += ' ';
                out += shaped::n(s);
                out += " Tf ";
                reselect = false;
            }
            // Tm sets an absolute position, so a piece doesn't depend on how far the one before it
            // advanced.
            out += "1 0 0 1 ";
            out += shaped::n(x);
            out += ' ';
            out += shaped::n(y);
            out += " Tm ";
            const auto bytes = dovel_fonts::literal(dovel_fonts::win_ansi(plain));
            out.append(bytes.begin(), bytes.end());
            out += " Tj\n";
        }
    }
    out += "ET\n";
    // Without shaped fonts added the face's resources are the shared ones.
    Object standard = font_resources_value(face);
    // Has to be worked out before either value is moved into the resources.
    const bool plain = *standard.as_dict() == fonts;
    drawing.resources.set("Font", plain ? std::move(standard) : Object(std::move(fonts)));
    Stream form_out = form(box, out, std::move(drawing.resources));
    // Maps the box at the origin onto the rectangle. For [100 50 300 150] at 90 degrees the matrix
    // 0 1 -1 0 300 50 sends 0, 0 to 300, 50 and 100, 200 to 100, 150.
    if (rotation != 0) form_out.dict.set("Matrix", Object(detail::turn_matrix(rotation, r)));
    return form_out;
}

}  // namespace dovel_annot::appearance
