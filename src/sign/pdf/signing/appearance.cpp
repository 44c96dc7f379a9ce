// The normal appearance of a signature widget: empty for an invisible
// signature; otherwise an optional graphic, the signer's name in large type
// and the detail lines with their labels, in Helvetica (WinAnsi) or in the
// built-in Inter face when a part needs it.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "annot/appearance.h"
#include "cos/utf8.h"
#include "fonts/embedding.h"
#include "fonts/pdf/metrics.h"
#include "fonts/trelk.h"
#include "fonts/undrawn.h"
#include "fonts/win_ansi.h"
#include "sign/pdf/signing.h"

namespace dovel_sign::pdf::signing {
namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using graphic::Point;

// Lower limit for a divisor when a graphic has no width or no height. A level stroke has dy 0, so
// its height ratio becomes huge and the width alone decides the scale.
constexpr double kMinExtent = 1e-9;

SignError graphic_error(std::string_view what) {
    return SignError::pdf(fmt::format("the signature graphic {}", what));
}

// Calls f for each character of UTF-8 text; stops when f gives false.
template <class F>
void each_char(std::string_view text, F&& f) {
    std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!in.empty()) {
        // The loop ends only because each step uses up at least one byte of what is left.
        const auto step = dovel_cos::utf8::step(in);
        in = in.subspan(step.used);
        if (!f(step.c)) return;
    }
}

// Tab and line breaks count as plain although they aren't looked up in WinAnsi, so a reason with a
// line break doesn't by itself bring in the embedded face.
bool plain_char(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\r' || dovel_fonts::win_ansi_byte(c).has_value();
}

// Gives the first character that the Helvetica path can't encode, or nothing when the text is
// empty or wholly plain.
std::optional<char32_t> first_not_plain(std::string_view text) {
    std::optional<char32_t> found;
    each_char(text, [&](char32_t c) {
        if (plain_char(c)) return true;
        found = c;
        return false;
    });
    return found;
}

std::string utf8_of(char32_t c) {
    std::string out;
    dovel_cos::utf8::append(c, out);
    return out;
}

// The parts of the appearance that may need the embedded face.
struct Part {
    // A noun phrase that is put into the refusal twice: before "of the visible signature" and
    // after "leave".
    std::string_view description;
    // Not owned. The string must outlive the list of parts.
    const std::string* text;
};

// Checks the shown parts and labels; gives whether the embedded face is needed.
Result<bool> check_text(const std::vector<Part>& parts, const SignOptions& o) {
    // One part with a character outside WinAnsi is enough to switch the whole appearance to the
    // embedded face, since all rows are drawn with a single Face.
    bool embedded = false;
    const auto& program = dovel_fonts::trelk::INTER_REGULAR_FACE.program();
    for (const Part& part : parts) {
        if (!first_not_plain(*part.text)) continue;
        embedded = true;
        // The whole text is tried first; the search by character below runs only when that fails,
        // to name the character in the message. Without a readable program nothing counts as
        // covered.
        const bool all = program && dovel_fonts::embedding::covers(*program, *part.text);
        if (all) continue;
        std::optional<char32_t> missing;
        each_char(*part.text, [&](char32_t c) {
            // Line breaks are passed over so that the message can't name one as the missing
            // character. If they are all that the face lacks, missing stays empty and the part is
            // accepted.
            if (c == U'\n' || c == U'\r') return true;
            if (program && dovel_fonts::embedding::covers(*program, utf8_of(c))) return true;
            missing = c;
            return false;
        });
        if (!missing) continue;
        const std::string place = fmt::format("{} of the visible signature", part.description);
        return std::unexpected(SignError::unsupported(
            fmt::format("{}; sign without a visible appearance, or leave {} out of it",
                        dovel_fonts::undrawable_message(place, *missing), part.description)));
    }
    if (!o.show_labels) return embedded;
    // The same conditions as in detail_lines, so that a label is checked only when its line will
    // be drawn. The two must change together.
    const bool reason = o.show_reason && o.reason && !o.reason->empty();
    const bool location = o.show_location && o.location && !o.location->empty();
    // An empty key marks a label that isn't shown; any other key is the name the refusal gives to
    // the label.
    const std::pair<std::string_view, const std::string*> labels[] = {
        {o.show_name ? "signed_by" : "", &o.labels.signed_by},
        {o.show_distinguished_name ? "distinguished_name" : "", &o.labels.distinguished_name},
        {reason ? "reason" : "", &o.labels.reason},
        {location ? "location" : "", &o.labels.location},
        {o.show_date ? "date" : "", &o.labels.date}};
    for (const auto& [key, text] : labels) {
        if (key.empty()) continue;
        // Labels are held to WinAnsi even when a part has already called for the embedded face.
        if (const auto c = first_not_plain(*text)) {
            const std::string place = fmt::format("the {} label of the visible signature", key);
            return std::unexpected(SignError::unsupported(fmt::format(
                "{}; pass that label in Western European characters, or leave the labels out of the visible "
                "signature",
                dovel_fonts::undrawable_message(place, *c))));
        }
    }
    return embedded;
}

// The name takes two lines, its label and then itself; the other details have label and value on
// one line. Nothing is put between the two, so a label has to bring its own colon and space:
// "Reason: " and "Approved" give "Reason: Approved".
std::vector<std::string> detail_lines(std::string_view name, std::string_view subject, const SignOptions& o) {
    std::vector<std::string> lines;
    const auto label = [&](const std::string& l) { return o.show_labels ? l : std::string(); };
    if (o.show_name) {
        lines.push_back(label(o.labels.signed_by));
        lines.emplace_back(name);
    }
    if (o.show_distinguished_name) lines.push_back(label(o.labels.distinguished_name) + std::string(subject));
    if (o.show_reason && o.reason && !o.reason->empty()) lines.push_back(label(o.labels.reason) + *o.reason);
    if (o.show_location && o.location && !o.location->empty()) {
        lines.push_back(label(o.labels.location) + *o.location);
    }
    if (o.show_date) lines.push_back(label(o.labels.date) + display_date(o.date));
    // With labels off, the line kept for the name's label is empty and would take up a row. Name
    // and date without labels thus give two lines, not three.
    std::erase_if(lines, [](const std::string& l) { return l.empty(); });
    return lines;
}

// The face the text is measured, wrapped and encoded with.
struct Face {
    // Has to equal the key under which the font stands in the /Font resources; the default matches
    // the entry that appearance() sets for Helvetica.
    std::string resource = "Helv";
    // Its presence selects the face in width, wrap and shown alike, so that rows are measured with
    // the same face they are drawn in.
    std::optional<dovel_fonts::pdf::Metrics> metrics;  // the embedded face's

    double width(std::string_view text, double size) const {
        return metrics ? dovel_fonts::trelk::inter_width(text, size) : dovel_fonts::helvetica_width(text, size);
    }
    std::vector<std::string> wrap(std::string_view text, double size, double width) const {
        return metrics ? dovel_fonts::trelk::wrap(text, size, width)
                       : dovel_annot::appearance::wrap(text, size, width);
    }
    std::vector<std::uint8_t> shown(std::string_view row) const {
        if (metrics) {
            if (auto codes = metrics->encode(row)) return dovel_fonts::literal(*codes);
        }
        return dovel_fonts::literal(dovel_fonts::win_ansi(row));
    }
};

// One of the standard 14 fonts, so neither widths nor a font file are given. The encoding has to
// agree with the win_ansi bytes that Face::shown writes.
Dict helvetica() {
    Dict f;
    f.set("Type", Object::name("Font"));
    f.set("Subtype", Object::name("Type1"));
    f.set("BaseFont", Object::name("Helvetica"));
    f.set("Encoding", Object::name("WinAnsiEncoding"));
    return f;
}

// Each row sets the full text matrix, so its position doesn't depend on the row before. The output
// is valid only between BT and ET, and the string's delimiters have to come from face.shown.
void put_row(std::string& out, const Face& face, double size, double x, double y, std::string_view row) {
    out += fmt::format("/{} {} Tf 1 0 0 1 {} {} Tm ", face.resource, fmt(size), fmt(x), fmt(y));
    const auto shown = face.shown(row);
    out.append(shown.begin(), shown.end());
    out += " Tj\n";
}

std::string point(Point p) { return fmt::format("{} {}", fmt(p[0]), fmt(p[1])); }

struct Bounds {
    // The limits start inverted, so the first point added sets all four of them.
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    bool any = false;
    bool finite = true;

    void add(double x, double y) {
        // std::min and std::max would silently pass over a NaN here, so it is recorded instead,
        // and one bad point spoils the whole graphic.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            finite = false;
            return;
        }
        any = true;
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x);
        max_y = std::max(max_y, y);
    }
    // Refuses a non-number, nothing at all or an extent too large.
    Result<std::pair<double, double>> extents() const {
        // Asked before any: a graphic made only of such points would otherwise be reported as
        // empty.
        if (!finite) return std::unexpected(graphic_error("has a point that isn't a number"));
        if (!any) return std::unexpected(graphic_error("is empty"));
        const double dx = max_x - min_x;
        const double dy = max_y - min_y;
        // Finite points can still have an infinite distance: -1e308 and 1e308 differ by more than
        // a double can hold.
        if (!std::isfinite(dx) || !std::isfinite(dy)) return std::unexpected(graphic_error("is too large"));
        return std::pair{dx, dy};
    }
};

template <class Lists>
Result<void> count_points(const Lists& lists) {
    // The limit holds for the sum over all lists, including contours that are later left out, and
    // is checked before any smoothing or drawing is done. Exactly kMaxGraphicPoints points are
    // accepted.
    std::size_t count = 0;
    for (const auto& l : lists) count += l.size();
    if (count > kMaxGraphicPoints) {
        return std::unexpected(graphic_error(fmt::format("has {} points; at most {}", count, kMaxGraphicPoints)));
    }
    return {};
}

Result<std::string> draw_strokes(const graphic::Strokes& g, double ax, double ay, double m) {
    if (auto ok = count_points(g.strokes); !ok) return std::unexpected(ok.error());
    std::vector<std::vector<dovel_annot::appearance::Segment>> smoothed;
    smoothed.reserve(g.strokes.size());
    Bounds bounds;
    for (const auto& stroke : g.strokes) {
        // An empty stroke gets an entry too, because the drawing loop below uses one index for
        // both lists.
        smoothed.emplace_back();
        if (stroke.empty()) continue;
        for (const Point& p : stroke) bounds.add(p[0], p[1]);
        smoothed.back() = dovel_annot::appearance::smooth_segments(stroke);
        for (const auto& s : smoothed.back()) {
            // A Bézier curve stays within the hull of its end and control points, and control
            // points can lie outside the stroke's own points. Without them a bulging curve could
            // leave the area.
            bounds.add(s[0], s[1]);
            bounds.add(s[2], s[3]);
        }
    }
    auto ext = bounds.extents();
    if (!ext) return std::unexpected(ext.error());
    const auto [dx, dy] = *ext;
    const double ex = std::max(dx, kMinExtent);
    const double ey = std::max(dy, kMinExtent);
    // The pen is a hundredth of the scale, between 0.3 and 4. A graphic of extent 1 by 0.5 in an
    // area of 88 by 38 has scale min(88, 76) = 76 and so a width of 0.76.
    const double lw = std::clamp(0.01 * std::min(ax / ex, ay / ey), 0.3, 4.0);
    // Half the pen's width sticks out on each side of the path, so the path is fitted into an area
    // smaller by lw. In the example that is 87.24 by 37.24, giving s = 74.48, and ox = 6.38 + 0.38
    // + m centres the path.
    const double bx = std::max(ax - lw, 0.0);
    const double by = std::max(ay - lw, 0.0);
    const double s = std::min(bx / ex, by / ey);
    const double ox = (bx - dx * s) / 2 + lw / 2 + m;
    const double oy = (by - dy * s) / 2 + lw / 2 + m;
    const auto map = [&](double x, double y) {
        return Point{(x - bounds.min_x) * s + ox, (y - bounds.min_y) * s + oy};
    };
    std::string out = fmt::format("q 0 G {} w 1 J 1 j\n", fmt(lw));
    for (std::size_t i = 0; i < g.strokes.size(); ++i) {
        const auto& stroke = g.strokes[i];
        if (stroke.empty()) continue;
        const Point first = map(stroke[0][0], stroke[0][1]);
        out += point(first) + " m\n";
        // A stroke without segments, such as a single point, becomes a line of no length, which
        // the round cap set by "1 J" paints as a dot.
        if (smoothed[i].empty()) out += point(first) + " l\n";
        for (const auto& seg : smoothed[i]) {
            out += fmt::format("{} {} {} c\n", point(map(seg[0], seg[1])), point(map(seg[2], seg[3])),
                               point(map(seg[4], seg[5])));
        }
        out += "S\n";
    }
    return out + "Q\n";
}

Result<std::string> draw_outlines(const graphic::Outlines& g, double ax, double ay, double m) {
    if (auto ok = count_points(g.contours); !ok) return std::unexpected(ok.error());
    Bounds bounds;
    bool any = false;
    for (const auto& contour : g.contours) {
        // Up to two points enclose no area. The drawing loop must skip the same contours, or
        // points that weren't measured could land outside the area.
        if (contour.size() <= 2) continue;
        any = true;
        for (const Point& p : contour) bounds.add(p[0], p[1]);
    }
    if (!any) return std::unexpected(graphic_error("has no outline that encloses anything"));
    auto ext = bounds.extents();
    if (!ext) return std::unexpected(ext.error());
    const auto [dx, dy] = *ext;
    // The smaller ratio keeps the proportions. An extent of 200 by 100 in 88 by 38 gives s = 0.38
    // and a width of 76, so 6 are left free on either side.
    const double s = std::min(ax / std::max(dx, kMinExtent), ay / std::max(dy, kMinExtent));
    const double ox = (ax - dx * s) / 2 + m;
    const double oy = (ay - dy * s) / 2 + m;
    std::string out = "q 0 g\n";
    for (const auto& contour : g.contours) {
        if (contour.size() <= 2) continue;
        for (std::size_t i = 0; i < contour.size(); ++i) {
            const double x = (contour[i][0] - bounds.min_x) * s + ox;
            const double y = (contour[i][1] - bounds.min_y) * s + oy;
            out += fmt::format("{} {} {}\n", fmt(x), fmt(y), i == 0 ? "m" : "l");
        }
        out += "h\n";
    }
    // A single fill for all contours: under the nonzero winding rule an inner contour that runs
    // the other way leaves a hole. Filled one by one, holes would be painted over.
    return out + "f\nQ\n";
}

Dict image_dict(std::uint32_t w, std::uint32_t h, std::string_view space) {
    Dict d;
    d.set("Type", Object::name("XObject"));
    d.set("Subtype", Object::name("Image"));
    d.set("Width", Object::integer(w));
    d.set("Height", Object::integer(h));
    d.set("ColorSpace", Object::name(space));
    d.set("BitsPerComponent", Object::integer(8));
    return d;
}

Result<std::string> draw_image(Document& doc, const graphic::Image& g, double ax, double ay, double m,
                               std::optional<ObjRef>& image) {
    // Widened so that the products below can't wrap: 65536 x 65536 is 0 in 32 bits.
    const std::uint64_t w = g.width;
    const std::uint64_t h = g.height;
    if (w < 1 || h < 1 || w > kMaxImageSide || h > kMaxImageSide || w * h > kMaxImagePixels) {
        return std::unexpected(graphic_error(fmt::format(
            "image is {} x {} pixels; at most {} per side and 16 megapixels", w, h, kMaxImageSide)));
    }
    // Absent pixels count as no bytes, which can't match since both sides are at least 1. Four
    // bytes make a pixel, so 2 x 1 needs 8.
    const std::size_t have = g.pixels ? g.pixels->size() : 0;
    if (have != w * h * 4) return std::unexpected(graphic_error("image's pixels don't match its size"));
    const auto& px = *g.pixels;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(w * h * 3);
    bool opaque = true;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
        opaque = opaque && px[i + 3] == 255;
    }
    Dict dict = image_dict(g.width, g.height, "DeviceRGB");
    // The alpha channel goes into a grey image of the same size, and only if some pixel isn't
    // fully opaque. The mask is added to the document first because the colour image's dictionary
    // refers to it.
    if (!opaque) {
        std::vector<std::uint8_t> alpha;
        alpha.reserve(w * h);
        for (std::size_t i = 3; i < px.size(); i += 4) alpha.push_back(px[i]);
        const std::uint32_t mask = doc.add(Object(Stream::flate(image_dict(g.width, g.height, "DeviceGray"), alpha)));
        dict.set("SMask", Object(ObjRef{mask, 0}));
    }
    // Handed back so that appearance() can list it under the name Im1, which the content drawn
    // here uses.
    image = ObjRef{doc.add(Object(Stream::flate(std::move(dict), rgb))), 0};
    // An image fills the unit square, so the matrix holds its final size. 400 x 100 pixels in 88
    // by 38 give s = 0.22, a size of 88 by 22 and a vertical offset of 8 + m.
    const double s = std::min(ax / static_cast<double>(w), ay / static_cast<double>(h));
    const double iw = static_cast<double>(w) * s;
    const double ih = static_cast<double>(h) * s;
    return fmt::format("q {} 0 0 {} {} {} cm /Im1 Do Q\n", fmt(iw), fmt(ih), fmt((ax - iw) / 2 + m),
                       fmt((ay - ih) / 2 + m));
}

Result<std::string> draw_graphic(Document& doc, const graphic::Graphic& g, double c, double h, double m,
                                 std::optional<ObjRef>& image) {
    const double ax = std::max(c - 2 * m, 0.0);
    const double ay = std::max(h - 2 * m, 0.0);
    if (const auto* s = std::get_if<graphic::Strokes>(&g)) return draw_strokes(*s, ax, ay, m);
    if (const auto* o = std::get_if<graphic::Outlines>(&g)) return draw_outlines(*o, ax, ay, m);
    // Image is taken to be the one alternative left; std::get throws if another kind gets this
    // far.
    return draw_image(doc, std::get<graphic::Image>(g), ax, ay, m, image);
}

Result<Face> embedded_face(Document& doc, Dict& fonts) {
    const auto& program = dovel_fonts::trelk::INTER_REGULAR_FACE.program();
    if (!program || program->empty()) {
        return std::unexpected(SignError::pdf("failed to embed signature font: the built-in face can't be read"));
    }
    auto name = dovel_fonts::embedding::embed(doc, fonts, program, "Inter");
    if (!name) return std::unexpected(SignError::pdf(fmt::format("failed to embed signature font: {}", name.error().message())));
    // The dictionary just registered is read again, so that the metrics which encode the text come
    // from the font the content refers to.
    const Object* entry = fonts.get(*name);
    const auto font = entry ? doc.dict(*entry) : std::nullopt;
    if (!font) return std::unexpected(SignError::pdf("embedded signature font dictionary not found"));
    Face face;
    face.resource = *name;
    face.metrics = dovel_fonts::pdf::Metrics::from_dict(doc, *font);
    return face;
}

// The /Matrix of a rotated appearance; translations that aren't finite become 0.
Array rotation_matrix(int rotation, const SignRect& r, double w, double h) {
    double m[6] = {1, 0, 0, 1, 0, 0};
    if (rotation == 90) {
        // For the rectangle 100 200 250 250, w is 150 and the upright box is 50 by 150. The matrix
        // 0 1 -1 0 250 200 takes its corner (0, 0) to (250, 200) and (50, 150) to (100, 250), so
        // the box covers the rectangle.
        m[0] = 0, m[1] = 1, m[2] = -1, m[3] = 0, m[4] = r[0] + w, m[5] = r[1];
    } else if (rotation == 180) {
        m[0] = -1, m[1] = 0, m[2] = 0, m[3] = -1, m[4] = r[0] + w, m[5] = r[1] + h;
    } else {
        // Reached for 270 only, as appearance() turns other angles into 0 and doesn't ask for a
        // matrix then.
        m[0] = 0, m[1] = -1, m[2] = 1, m[3] = 0, m[4] = r[0], m[5] = r[1] + h;
    }
    if (!std::isfinite(m[4]) || !std::isfinite(m[5])) m[4] = m[5] = 0;
    Array out;
    for (double v : m) out.push_back(Object::real(v));
    return out;
}

}  // namespace

std::string fmt(double value) {
    std::string s = ::fmt::format("{:.2f}", value);
    // Infinity and NaN print without a point and are left alone. The zeros go before the point
    // does, so 2.50 becomes 2.5 and 100.00 becomes 100, not 1.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        while (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

std::string display_date(std::string_view date) {
    if (date.starts_with("D:")) date.remove_prefix(2);
    const auto field = [&](std::size_t from, std::size_t n) -> std::string {
        if (from + n > date.size()) return "00";
        return std::string(date.substr(from, n));
    };
    std::string zone;
    // The zone starts after the 14 digits of date and time. After a Z the rest is dropped; any
    // other zone is shown as written.
    if (date.size() > 14) zone = date[14] == 'Z' ? " Z" : " " + std::string(date.substr(14));
    return ::fmt::format("{}.{}.{} {}:{}:{}{}", field(0, 4), field(4, 2), field(6, 2), field(8, 2), field(10, 2),
                         field(12, 2), zone);
}

Result<Stream> appearance(Document& doc, const SignRect& rect, int rotation, std::string_view signer_name,
                          const x509::Certificate& certificate, const SignOptions& o) {
    if (rotation != 90 && rotation != 180 && rotation != 270) rotation = 0;
    const double w = std::max(rect[2] - rect[0], 0.0);
    const double h = std::max(rect[3] - rect[1], 0.0);
    const bool turned = rotation == 90 || rotation == 270;
    // W and H are the box as the reader sees it, with the sides exchanged for a quarter turn. All
    // layout below uses them, and only /Matrix knows about the rotation.
    const double W = turned ? h : w;
    const double H = turned ? w : h;

    Dict dict;
    dict.set("Type", Object::name("XObject"));
    dict.set("Subtype", Object::name("Form"));
    dict.set("BBox", Object(Array{Object::real(0), Object::real(0), Object::real(W), Object::real(H)}));
    if (rotation != 0) dict.set("Matrix", Object(rotation_matrix(rotation, rect, w, h)));

    Dict fonts;
    // A rectangle without area, or one whose sides are no numbers, shows nothing.
    const bool drawn = W > 1 && H > 1 && std::isfinite(W) && std::isfinite(H);
    // Leaves before the text and the graphic are checked, so an invisible signature isn't refused
    // for a name that can't be drawn.
    if (!drawn) {
        fonts.set("Helv", Object(helvetica()));
        Dict resources;
        resources.set("Font", Object(std::move(fonts)));
        dict.set("Resources", Object(std::move(resources)));
        return Stream::flate(std::move(dict), {});
    }

    const std::string subject = certificate.subject.display();
    // Named copies, because parts keeps pointers to these strings.
    const std::string name(signer_name);
    std::vector<Part> parts;
    if (o.show_name) parts.push_back({"the signer's name", &name});
    if (o.show_distinguished_name) parts.push_back({"the certificate's subject", &subject});
    if (o.show_reason && o.reason) parts.push_back({"the reason", &*o.reason});
    if (o.show_location && o.location) parts.push_back({"the location", &*o.location});
    // Done before the graphic and the font, so that refused text adds no object to the document.
    auto embedded = check_text(parts, o);
    if (!embedded) return std::unexpected(embedded.error());

    // The margin is 6 percent of the height, between 1 and 6: 3 for a height of 50, 6 for 200.
    const double m = std::min(6.0, std::max(1.0, 0.06 * H));
    const std::vector<std::string> lines = detail_lines(name, subject, o);
    const bool has_graphic = o.graphic.has_value();
    // The left half holds the graphic or, without one, the large name; the details go to the right
    // half. A graphic without details, or details without either, get the full width.
    const bool split = (has_graphic && !lines.empty()) || (!has_graphic && o.show_name);
    const double text_x = split ? W / 2 + m : m;
    const double text_width = split ? std::max(W / 2 - 2 * m, 1.0) : std::max(W - 2 * m, 1.0);

    std::string content;
    std::optional<ObjRef> image;
    if (has_graphic) {
        auto drawn_graphic = draw_graphic(doc, *o.graphic, split ? W / 2 : W, H, m, image);
        if (!drawn_graphic) return std::unexpected(drawn_graphic.error());
        content += *drawn_graphic;
    }
    Face face;
    if (*embedded) {
        auto f = embedded_face(doc, fonts);
        if (!f) return std::unexpected(f.error());
        face = std::move(*f);
    } else {
        fonts.set("Helv", Object(helvetica()));
    }

    // The graphic's content has to come before this, since paths, q and cm aren't allowed inside a
    // text object.
    content += "BT\n0 g\n";
    if (o.show_name && !has_graphic) {
        // Width grows in proportion to size, so c / s1 is the size at which the name just fills
        // one row. With c = 94, s1 = 6 and H = 50 that is 15.67, below the caps of 20 and 36.
        // Below 4 the size stays at 4 and the name wraps; the 0.01 guards against an empty name.
        const double s1 = face.width(name, 1);
        const double c = std::max(W / 2 - 2 * m, 1.0);
        const double size = std::max(4.0, std::min(c / std::max(s1, 0.01), std::min(0.4 * H, 36.0)));
        const auto rows = face.wrap(name, size, c);
        const double n = static_cast<double>(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Centres the block of rows vertically, with each baseline 0.85 of the size below its
            // row's top. Two rows of size 10 in a height of 50 stand at 27.5 and 16.5.
            const double y = (n * 1.1 * size + H) / 2 - 0.85 * size - static_cast<double>(i) * 1.1 * size;
            put_row(content, face, size, m, y, rows[i]);
        }
    }
    // First guess, as if no line wrapped: five lines in a height of 50 give 8.7, three would give
    // 14.5 and are held to 12.
    double size = std::min(H / (static_cast<double>(std::max<std::size_t>(lines.size(), 1)) * 1.15), 12.0);
    const auto wrap_all = [&](double at) {
        std::vector<std::string> rows;
        for (const auto& line : lines) {
            auto r = face.wrap(line, at, text_width);
            rows.insert(rows.end(), std::make_move_iterator(r.begin()), std::make_move_iterator(r.end()));
        }
        return rows;
    };
    auto rows = wrap_all(size);
    // Text is wrapped anew at each size because smaller type may need fewer rows. Four rows at 12
    // need 55.2 of the 44 available when H is 50; 10.8 and 9.72 are still too large, 8.75 fits.
    // The loop ends once the size is 3 or less, even if the rows still don't fit.
    while (size > 3 && static_cast<double>(rows.size()) * size * 1.15 > H - 2 * m) {
        size *= 0.9;
        rows = wrap_all(size);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double y = H - m - 0.9 * size - static_cast<double>(i) * 1.15 * size;
        put_row(content, face, size, text_x, y, rows[i]);
    }
    content += "ET\n";

    Dict resources;
    resources.set("Font", Object(std::move(fonts)));
    if (image) {
        Dict xobjects;
        // Must stay the name that draw_image writes before Do.
        xobjects.set("Im1", Object(*image));
        resources.set("XObject", Object(std::move(xobjects)));
    }
    dict.set("Resources", Object(std::move(resources)));
    return Stream::flate(std::move(dict), std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                    content.size()));
}

}  // namespace dovel_sign::pdf::signing
