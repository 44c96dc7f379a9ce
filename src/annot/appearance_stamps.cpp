// Stamp appearances: outline stamps, picture stamps, Fill & Sign marks and
// the program's own framed text stamps, with the framed label that the
// display copies also draw for other programs' standard stamps.
#include <fmt/format.h>

#include <cmath>

#include "annot/appearance.h"
#include "annot/draw_numbers.h"
#include "annot/types.h"
#include "fonts/win_ansi.h"

namespace dovel_annot::appearance {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using modify::n;
using types::FillMark;
using types::StampKind;

namespace {

constexpr Rgb kGreen{0.13, 0.55, 0.13};
constexpr Rgb kBlue{0.1, 0.3, 0.7};
constexpr Rgb kRed{0.8, 0.1, 0.1};
constexpr Rgb kOrange{0.85, 0.35, 0.05};

// The colour of each stamp kind, in kind order.
constexpr std::array<Rgb, StampKind::kCount> kKindColours{
    kGreen, kGreen, kRed,  kBlue,   kGreen,  kBlue,   kBlue,  kBlue,  kRed,  kRed,  kBlue,
    kRed,   kGreen, kOrange, kRed,  kOrange, kOrange, kGreen, kRed,   kGreen, kGreen, kBlue};

// Share of the height the by-line band of a picture stamp takes, and of
// the band its text starts at.
constexpr double kPictureBand = 0.22;
constexpr double kPictureByLineSize = 0.62;
// Distance of a cubic Bézier control point from a quarter circle's end, as a share of the radius:
// 4/3 * (√2 - 1). With a radius of 8 the control points of the rounded frame lie 4.418 along the
// edges.
constexpr double kCurve = 0.55228475;
// text_width measures with Helvetica, but the label is shown in Helvetica-Bold, so the measured
// width is multiplied by this before it is fitted and centred.
constexpr double kLabelScale = 1.12;

// The text becomes WinAnsi bytes before it is written as a literal, which matches the
// WinAnsiEncoding of the fonts the stamps name.
std::string text_literal(std::string_view text) {
    const auto bytes = dovel_fonts::literal(dovel_fonts::win_ansi(text));
    return std::string(bytes.begin(), bytes.end());
}

// The text of a string value, or none.
std::optional<std::string> stamp_string_text(const Dict& d, std::string_view key) {
    // A missing entry and one that isn't a string both give none; a string that is present but
    // empty still gives a value, so callers that care must test for that.
    const Object* o = d.get(key);
    const auto* s = o ? o->as_string() : nullptr;
    if (!s) return std::nullopt;
    return s->to_text();
}

// Empty text has no ink. The test is by byte, so a character outside ASCII counts as ink, a
// no-break space included.
bool has_ink(std::string_view text) {
    for (unsigned char c : text)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == 0))
            return true;
    return false;
}

Rgb colour_or(const AnnotationLook& look, const Rgb& fallback) {
    return look.colour.value_or(fallback);
}

// The polygons hold x, y pairs as shares of the rectangle, with y going up. In the rectangle 100
// 200 300 250 the point 0.5 0.2 lands at 100 + 0.5 * 200 = 200 and 200 + 0.2 * 50 = 210. One fill
// paints the whole set under the nonzero winding rule, so a polygon wound against the one around
// it leaves a hole.
std::optional<Stream> outline_stamp(const AnnotationLook& look, const Array& polygons,
                                    AppearanceDrawing& drawing) {
    const Rgb c = colour_or(look, {0, 0, 0});
    const auto& r = look.rect;
    std::string content = std::move(drawing.graphics);
    content += rg(c[0], c[1], c[2]);
    for (const Object& polygon : polygons) {
        const Array* a = polygon.as_array();
        if (!a) continue;
        std::size_t numbers = 0;
        double px = 0;
        for (const Object& e : *a) {
            // Elements that give no number are passed over without being counted, so x and y pair
            // up among the numbers that remain. A last x with no y after it is dropped.
            auto v = detail::number_of(&e);
            if (!v) continue;
            if (numbers % 2 == 0) {
                px = *v;
            } else {
                const double x = r[0] + px * (r[2] - r[0]);
                const double y = r[1] + *v * (r[3] - r[1]);
                // The count is still that of the numbers before this y: 1 for the first point,
                // which starts the path, then 3, 5 and so on for the lines.
                content += fmt::format("{} {} {}\n", n(x), n(y), numbers == 1 ? "m" : "l");
            }
            ++numbers;
        }
        // Six numbers make three points, the fewest that enclose an area.
        if (numbers >= 6) content += "h\n";
    }
    content += "f\n";
    return form(r, content, std::move(drawing.resources));
}

// Pictures whose XObject resources are kept on a thread, at most.
constexpr std::size_t kKeptPictureResources = 8;

// The XObject resources naming `picture` as /Pic, one shared value for each
// of the pictures drawn last on this thread (a picture stamped many times).
Object picture_xobjects(dovel_cos::object::ObjRef picture) {
    // The entry depends on nothing but the reference, so it stays right when the same reference
    // comes from another document. Finding an entry doesn't move it: the one dropped at the limit
    // is the one made first.
    thread_local std::vector<std::pair<dovel_cos::object::ObjRef, Object>> kept;
    for (const auto& [ref, value] : kept)
        if (ref == picture) return value;
    Dict xobjects;
    xobjects.set("Pic", Object(picture));
    Object made = Object::shared_dict(std::make_shared<const Dict>(std::move(xobjects)));
    // Dropping before adding keeps the list at kKeptPictureResources entries at most, which also
    // bounds the search above.
    if (kept.size() == kKeptPictureResources) kept.erase(kept.begin());
    kept.emplace_back(picture, made);
    return made;
}

// Without a by-line the picture is stretched over the rectangle. With one, a band at the bottom is
// set aside for the text, and a picture of known size is scaled evenly and centred above it. The
// result is none when the picture is no image and has no usable size.
std::optional<Stream> picture_stamp(const AnnotationLook& look, dovel_cos::object::ObjRef picture,
                                    AppearanceDrawing& drawing) {
    const Dict& d = look.dict;
    const Object* image_flag = d.get("DVPictureImage");
    const bool image = image_flag && image_flag->as_bool() == true;
    std::optional<std::array<double, 2>> natural;
    // Both sides must be above zero because the scales below divide by them; a size that fails
    // this counts as unknown.
    if (auto size = nums(d, "DVPictureSize"); size && size->size() == 2 && (*size)[0] > 0 &&
                                               (*size)[1] > 0)
        natural = std::array<double, 2>{(*size)[0], (*size)[1]};
    std::optional<std::string> by_line = stamp_string_text(d, "DVByLine");
    // A blank by-line is treated as absent, so it takes no band from the picture.
    if (by_line && !has_ink(*by_line)) by_line.reset();
    const int rotation = detail::quarter_turns(d.get("DVPictureRotate"));
    const auto& r = look.rect;
    Box area = r;
    // On a quarter turn the layout is done upright in a box with the sides swapped, and the matrix
    // set at the end turns it. A rectangle 200 wide and 100 high is laid out as 0 0 100 200.
    if (by_line && (rotation == 90 || rotation == 270)) area = {0, 0, r[3] - r[1], r[2] - r[0]};
    const double W = area[2] - area[0], H = area[3] - area[1];
    const double band = by_line ? kPictureBand * H : 0;
    std::string placement;
    if (by_line && natural) {
        const auto [sw, sh] = *natural;
        // The smaller ratio keeps the whole picture in view. In a 200 by 100 area the band is 22
        // high; a 400 by 100 picture gets min(200 / 400, 78 / 100) = 0.5, is drawn 200 by 50 and
        // starts at y = 22 + (78 - 50) / 2 = 36.
        const double scale = std::max(std::min(W / sw, (H - band) / sh), 0.0);
        const double pw = sw * scale, ph = sh * scale;
        const double x = area[0] + (W - pw) / 2;
        const double y = area[1] + band + ((H - band) - ph) / 2;
        // An image fills the unit square, so its matrix holds the drawn size. Other pictures are
        // drawn in their natural size, so theirs holds the scale.
        placement = image ? fmt::format("{} 0 0 {} {} {} cm", n(pw), n(ph), n(x), n(y))
                          : fmt::format("{} 0 0 {} {} {} cm", n(scale), n(scale), n(x), n(y));
    } else {
        // Reached without a by-line or without a natural size. The picture is stretched to the
        // room above the band, and its proportions aren't kept.
        auto placed = picture_place({area[0], area[1] + band, area[2], area[3]}, image, natural);
        if (!placed) return std::nullopt;
        placement = std::move(*placed);
    }
    std::string content = std::move(drawing.graphics);
    content += fmt::format("q {} /Pic Do Q\n", placement);
    if (by_line) {
        const double s0 = kPictureByLineSize * band;
        const double w0 = text_width(*by_line, s0);
        const double a = W - 4;
        const double size = a < w0 && w0 > 0 ? s0 * std::max(a / w0, 0.0) : s0;
        const double w = text_width(*by_line, size);
        // The text's height is counted as 0.72 of its size when it is centred in the band: a band
        // of 22 with size 13.64 puts the baseline 6.09 above the bottom.
        content += fmt::format("BT\n0.2 0.2 0.2 rg\n/Helv {} Tf\n1 0 0 1 {} {} Tm ", n(size),
                               n(area[0] + (W - w) / 2), n(area[1] + (band - 0.72 * size) / 2));
        content += text_literal(*by_line);
        content += " Tj\nET\n";
        // The text just written selects /Helv, so the font resources go in along with it.
        drawing.resources.set("Font", font_resources_value(dovel_fonts::std14::Std14::Helvetica));
    }
    drawing.resources.set("XObject", picture_xobjects(picture));
    Stream out = form(area, content, std::move(drawing.resources));
    // The matrix has no translation: a viewer fits the turned bounding box onto the annotation's
    // rectangle by itself. A picture that is no image and has no by-line gets no matrix here.
    if (rotation != 0 && (image || by_line))
        out.dict.set("Matrix", Object(detail::turn_matrix(rotation, r, false)));
    return out;
}

// The area a mark or text stamp is drawn into, or none when a rotated one
// has a side below 1.
std::optional<Box> turned_area(const Box& r, int rotation) {
    // An unrotated stamp is drawn right at its place on the page, whatever its size, and needs no
    // matrix afterwards.
    if (rotation == 0) return r;
    double w = r[2] - r[0], h = r[3] - r[1];
    // quarter_turns gives 0, 90, 180 or 270, so this swaps the sides for 90 and 270. A rectangle
    // 120 wide and 40 high becomes the area 0 0 40 120.
    if (rotation != 180) std::swap(w, h);
    // Written as a negated test so that a side that is not a number is refused as well.
    if (!(w >= 1 && h >= 1)) return std::nullopt;
    return Box{0, 0, w, h};
}

// The counterpart of turned_area: it must get the same rotation and rectangle, since the matrix
// moves the area from the origin back onto that rectangle.
Stream turned(Stream s, int rotation, const Box& r) {
    if (rotation != 0) s.dict.set("Matrix", Object(detail::turn_matrix(rotation, r, true)));
    return s;
}

// The strokes are joined into one path and painted by a single S, so the width, caps and joins set
// before it hold for the whole mark.
std::string mark_path(FillMark mark, const Box& area) {
    std::string out;
    for (const auto& stroke : FillMark::strokes(mark, area)) {
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            if (!out.empty()) out += ' ';
            out += fmt::format("{} {} {}", n(stroke[i][0]), n(stroke[i][1]), i == 0 ? "m" : "l");
        }
    }
    return out + " S\n";
}

std::optional<FillMark> mark_of(std::string_view name) {
    if (name == "DVCheck") return FillMark::Check;
    if (name == "DVCross") return FillMark::Cross;
    if (name == "DVLine") return FillMark::Line;
    if (name == "DVDot") return FillMark::Dot;
    return std::nullopt;
}

// The mark is drawn upright in the area from turned_area and turned last. Check, cross and dot are
// sized by the shorter side, so they don't thicken in a long field.
std::optional<Stream> fill_mark(const AnnotationLook& look, FillMark mark,
                                AppearanceDrawing& drawing) {
    const int rotation = detail::quarter_turns(look.dict.get("DVStampRotate"));
    const auto area = turned_area(look.rect, rotation);
    if (!area) return std::nullopt;
    const Rgb c = colour_or(look, {0, 0, 0});
    const double w = (*area)[2] - (*area)[0], h = (*area)[3] - (*area)[1];
    const double S = std::min(w, h);
    std::string content = std::move(drawing.graphics);
    switch (mark) {
        case FillMark::Check:
            // In a 20 by 30 area the stroke is 0.12 * 20 = 2.4 wide.
            content += rg_stroke(c[0], c[1], c[2]) + fmt::format("{} w 1 J 1 j\n", n(0.12 * S));
            content += mark_path(mark, *area);
            break;
        case FillMark::Cross:
            content += rg_stroke(c[0], c[1], c[2]) + fmt::format("{} w 1 J\n", n(0.12 * S));
            content += mark_path(mark, *area);
            break;
        case FillMark::Line:
            content += rg_stroke(c[0], c[1], c[2]) +
                       fmt::format("{} w 1 J\n", n(std::clamp(h, 0.5, 2.0)));
            content += mark_path(mark, *area);
            break;
        case FillMark::Dot: {
            const double cx = ((*area)[0] + (*area)[2]) / 2, cy = ((*area)[1] + (*area)[3]) / 2;
            // Half the dot's diameter: with a shorter side of 20 the dot is 12 across, in the
            // middle of the area.
            const double half = 0.3 * S;
            content += rg(c[0], c[1], c[2]);
            content += symbols::ellipse(cx - half, cy - half, cx + half, cy + half);
            content += "f\n";
            break;
        }
    }
    return turned(form(*area, content, std::move(drawing.resources)), rotation, look.rect);
}

std::optional<StampKind> kind_named(std::string_view name) {
    for (std::uint8_t i = 0; i < StampKind::kCount; ++i) {
        // The loop stays below kCount, the bound that dereferencing the result relies on.
        const StampKind k = *StampKind::from_index(i);
        if (k.name() == name) return k;
    }
    return std::nullopt;
}

std::optional<Stream> text_stamp(const AnnotationLook& look, StampKind kind,
                                 AppearanceDrawing& drawing) {
    const int rotation = detail::quarter_turns(look.dict.get("DVStampRotate"));
    const auto area = turned_area(look.rect, rotation);
    if (!area) return std::nullopt;
    // The table is indexed by the kind, so its order must follow that of StampKind. A kind added
    // without a colour of its own would find zeros there, which is black.
    const Rgb c = colour_or(look, kKindColours[kind]);
    auto s = symbols::stamp(kind.label(), kind.sign_here(), *area, c,
                            stamp_string_text(look.dict, "DVByLine"), look.opacity,
                            std::move(drawing.resources));
    return turned(std::move(s), rotation, look.rect);
}

}  // namespace

// For an image the matrix holds the size of the box, for other pictures the box divided by the
// natural size: a 400 by 50 picture in a 200 by 100 box is scaled by 0.5 and 2. The negated
// comparisons also turn away a size that is not a number.
std::optional<std::string> picture_place(const Box& r, bool image,
                                         const std::optional<std::array<double, 2>>& natural) {
    const double w = r[2] - r[0], h = r[3] - r[1];
    if (image) return fmt::format("{} 0 0 {} {} {} cm", n(w), n(h), n(r[0]), n(r[1]));
    if (!natural || !((*natural)[0] > 0) || !((*natural)[1] > 0)) return std::nullopt;
    return fmt::format("{} 0 0 {} {} {} cm", n(w / (*natural)[0]), n(h / (*natural)[1]), n(r[0]),
                       n(r[1]));
}

// The order of the tests decides when a dictionary carries several entries: outline, picture, fill
// mark, text stamp. Marks are known by their name alone, while a text stamp also needs DVStamp to
// be true, so another program's standard stamp gives none. On none, `drawing` has not been moved
// from and can still be used.
std::optional<Stream> draw_stamp(const AnnotationLook& look, AppearanceDrawing& drawing) {
    const Dict& d = look.dict;
    if (const Object* outline = d.get("DVOutline"); outline && outline->as_array())
        return outline_stamp(look, *outline->as_array(), drawing);
    if (auto picture = d.reference("DVPicture")) return picture_stamp(look, *picture, drawing);
    auto name = d.name("Name");
    if (!name) return std::nullopt;
    if (auto mark = mark_of(*name)) return fill_mark(look, *mark, drawing);
    const Object* own = d.get("DVStamp");
    if (!own || own->as_bool() != true) return std::nullopt;
    if (auto kind = kind_named(*name)) return text_stamp(look, *kind, drawing);
    return std::nullopt;
}

}  // namespace dovel_annot::appearance

namespace dovel_annot::appearance::detail {

using dovel_cos::object::Array;
using dovel_cos::object::Object;

// Brings an angle to 0, 90, 180 or 270, rounding down to a quarter turn: 100 gives 90, -90 gives
// 270 and 450 gives 90. A missing value, a fraction or something that isn't a number gives 0.
int quarter_turns(const Object* o) {
    if (!o) return 0;
    if (o->kind() == Object::Kind::Integer) {
        std::int64_t m = *o->as_int() % 360;
        if (m < 0) m += 360;
        return static_cast<int>(m / 90 * 90);
    }
    if (o->kind() != Object::Kind::Real) return 0;
    const double v = *o->as_f64();
    if (!std::isfinite(v) || v != std::floor(v)) return 0;
    // The remainder is taken while the value is still a double, so a huge angle can't overflow the
    // conversion to int.
    double m = std::fmod(v, 360);
    if (m < 0) m += 360;
    return static_cast<int>(m / 90) * 90;
}

// The matrix turning a drawing of the rotated area counter-clockwise into
// the rectangle (x0, y0, x1, y1); the translation only where `placed`.
Array turn_matrix(int rotation, const std::array<double, 4>& r, bool placed) {
    // Called for rotations other than 0, so the default case is 270. For 90 and the rectangle 100
    // 200 220 240, the area 0 0 40 120 has its corner 0 0 moved to 220 200 and its corner 40 120
    // to 100 240.
    std::array<double, 6> m{};
    switch (rotation) {
        case 90: m = {0, 1, -1, 0, r[2], r[1]}; break;
        case 180: m = {-1, 0, 0, -1, r[2], r[3]}; break;
        default: m = {0, -1, 1, 0, r[0], r[3]}; break;
    }
    if (!placed) m[4] = m[5] = 0;
    Array a;
    for (double v : m) a.push_back(Object::real(v));
    return a;
}

}  // namespace dovel_annot::appearance::detail

namespace dovel_annot::appearance::symbols {

Stream stamp(std::string_view label, bool arrow, const Box& r, const Rgb& c,
             const std::optional<std::string>& by_line, double opacity, Dict resources) {
    const auto [x0, y0, x1, y1] = r;
    const double h = y1 - y0;
    // GS0 is looked up in `resources`, which the caller must have filled when the opacity is below
    // 1; this function doesn't add it.
    std::string out = opacity < 1 ? "/GS0 gs\n" : "";
    const double lw = std::clamp(0.07 * h, 1.0, 3.0);
    // Half the line width plus 0.5 keeps the whole stroke inside the bounding box, which would
    // clip it. At a height of 40 the line is 2.8 wide and the inset 1.9.
    const double i = lw / 2 + 0.5;
    if (arrow) {
        out += rg(c[0], c[1], c[2]) + rg_stroke(c[0], c[1], c[2]);
        out += fmt::format("{} w 1 j\n", n(lw));
        // Five corners: the tip at the middle of the left edge, then the shoulder at 0.45 of the
        // height, and the body to the right.
        out += fmt::format("{} {} m {} {} l {} {} l {} {} l {} {} l h B\n", n(x0 + i),
                           n(y0 + h / 2), n(x0 + 0.45 * h), n(y1 - i), n(x1 - i), n(y1 - i),
                           n(x1 - i), n(y0 + i), n(x0 + 0.45 * h), n(y0 + i));
    } else {
        // Mixes 12 % of the colour into white for the fill: 0.8 becomes 0.976 and 0.1 becomes
        // 0.892.
        auto tint = [](double v) { return 1 - 0.12 * (1 - v); };
        out += rg(tint(c[0]), tint(c[1]), tint(c[2])) + rg_stroke(c[0], c[1], c[2]);
        out += fmt::format("{} w\n", n(lw));
        // The frame runs counter-clockwise from the bottom left, a straight edge and then a curve
        // per corner. The radius is a fifth of the height, at most 8.
        const double rr = std::min(0.2 * h, 8.0), k = kCurve * rr;
        const double L = x0 + i, B = y0 + i, R = x1 - i, T = y1 - i;
        out += fmt::format("{} {} m {} {} l ", n(L + rr), n(B), n(R - rr), n(B));
        out += fmt::format("{} {} {} {} {} {} c ", n(R - rr + k), n(B), n(R), n(B + rr - k), n(R),
                           n(B + rr));
        out += fmt::format("{} {} l ", n(R), n(T - rr));
        out += fmt::format("{} {} {} {} {} {} c ", n(R), n(T - rr + k), n(R - rr + k), n(T),
                           n(R - rr), n(T));
        out += fmt::format("{} {} l ", n(L + rr), n(T));
        out += fmt::format("{} {} {} {} {} {} c ", n(L + rr - k), n(T), n(L), n(T - rr + k), n(L),
                           n(T - rr));
        out += fmt::format("{} {} l ", n(L), n(B + rr));
        out += fmt::format("{} {} {} {} {} {} c h B\n", n(L), n(B + rr - k), n(L + rr - k), n(B),
                           n(L + rr), n(B));
    }
    // The text's room starts at e, past the point of the arrow or the left frame, and is a0 wide.
    // The size is fitted to 4 less than that, while centring uses the full room.
    const double e = arrow ? x0 + 0.45 * h : x0 + 2 * lw;
    const double a0 = x1 - 2 * lw - e;
    const double a = a0 - 4;
    const double s0 = by_line ? 0.5 * h : 0.52 * h;
    const double w0 = text_width(label, s0);
    // Shrinks the label so that its widened width just fills the room: with a = 100 and w0 = 200
    // the size becomes 100 / 224 of s0.
    const double s = a < kLabelScale * w0 && w0 > 0 ? s0 * a / (kLabelScale * w0) : s0;
    const double w = text_width(label, s);
    const Rgb tc = arrow ? Rgb{1, 1, 1} : c;
    const double x = e + (a0 - kLabelScale * w) / 2;
    // With a by-line the label's baseline moves up to 0.48 of the height. Alone it is centred,
    // counting 0.72 of the size as its height: 12.51 at a height of 40 and size 20.8.
    const double y = by_line ? y0 + 0.48 * h : y0 + (h - 0.72 * s) / 2;
    out += "BT\n" + rg(tc[0], tc[1], tc[2]);
    out += fmt::format("/HelvB {} Tf\n1 0 0 1 {} {} Tm ", n(s), n(x), n(y));
    out += text_literal(label) + " Tj\n";
    if (by_line) {
        // The by-line is shown in Helvetica, the face text_width measures, so it needs no
        // widening. Its Tm sets an absolute position, and it keeps the label's colour.
        const double s1 = 0.22 * h;
        const double w1 = text_width(*by_line, s1);
        const double size = a < w1 && w1 > 0 ? s1 * a / w1 : s1;
        const double wb = text_width(*by_line, size);
        out += fmt::format("/Helv {} Tf\n1 0 0 1 {} {} Tm ", n(size), n(e + (a0 - wb) / 2),
                           n(y0 + 0.18 * h));
        out += text_literal(*by_line) + " Tj\n";
    }
    out += "ET\n";
    // The same two faces in every stamp: one shared value.
    static const Object fonts = [] {
        Dict all;
        all.reserve(2);
        for (auto [res, base] :
             {std::pair{"HelvB", "Helvetica-Bold"}, std::pair{"Helv", "Helvetica"}}) {
            // The resource names must stay those that the Tf operators above use.
            Dict f;
            f.reserve(4);
            f.set("Type", Object::name("Font"));
            f.set("Subtype", Object::name("Type1"));
            f.set("BaseFont", Object::name(base));
            f.set("Encoding", Object::name("WinAnsiEncoding"));
            all.set(res, Object(std::move(f)));
        }
        return Object::shared_dict(std::make_shared<const Dict>(std::move(all)));
    }();
    resources.set("Font", fonts);
    return form(r, out, std::move(resources));
}

}  // namespace dovel_annot::appearance::symbols
