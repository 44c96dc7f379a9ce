// The appearance dispatch: reads the look of an annotation once, grows the
// rectangle of comments drawn from points to what they draw, picks the
// drawing routine by Subtype, adds measurement labels and wraps the result
// into a form XObject.
#include <fmt/format.h>

#include <cmath>

#include "annot/appearance.h"
#include "annot/draw_numbers.h"
#include "annot/text_style.h"
#include "fonts/win_ansi.h"

namespace dovel_annot::appearance {

using dovel_cos::document::Document;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
using dovel_fonts::std14::Std14;
using modify::n;

namespace {

// Size of measurement labels, and the size at which line_points measures a line's caption.
constexpr double kLabelSize = 10;
// How far the label's baseline lies below the top edge of the rectangle.
constexpr double kLabelDrop = 12;
constexpr Rgb kLabelColour{0, 0.47, 0.84};
constexpr Rgb kNoteColour{1, 0.82, 0};
constexpr Rgb kAttachColour{0, 0.47, 0.84};
// Coefficients smaller than this count as zero in add_turns, which avoids dividing by almost
// nothing.
constexpr double kFlatCurve = 1e-12;
// Bytes of content a drawing starts with room for.
constexpr std::size_t kContentRoom = 512;
// Lower edge of the box taken up by a caption, in the caption's own coordinates with the baseline
// at 0. The upper edge is 10.
constexpr double kCaptionBelow = -2.5;

// Room for a line ending around the end point, growing with the line: width 1 gives 9, width 2
// gives 12.
double ending_margin(double w) { return detail::non_negative(w) * 3 + 6; }

// Whether LE holds a name other than None.
bool has_endings(const Dict& dict) {
    // One name is enough, so [None OpenArrow] counts. The name isn't compared with the known
    // endings here, as the result only widens a margin.
    const Object* le = dict.get("LE");
    const auto* a = le ? le->as_array() : nullptr;
    if (!a) return false;
    for (const Object& e : *a)
        if (auto name = e.as_name(); name && *name != "None") return true;
    return false;
}

// Adds the points where one coordinate of the cubic turns.
void add_turns(const Point& p0, const Segment& s, std::vector<double>& out) {
    // A third of the cubic's derivative is A t² + 2 B t + C, and its roots are where the curve
    // turns on this axis. With the values 0, 1, 1, 0 this gives A = 0, B = -1 and C = 1, so t =
    // 0.5, where the coordinate reaches 0.75.
    for (int axis = 0; axis < 2; ++axis) {
        const double P0 = p0[axis], C1 = s[axis], C2 = s[2 + axis], P3 = s[4 + axis];
        const double A = 3 * C1 - P0 - 3 * C2 + P3;
        const double B = P0 - 2 * C1 + C2;
        const double C = C1 - P0;
        double ts[2];
        int count = 0;
        if (std::fabs(A) < kFlatCurve) {
            // With A near zero the derivative is a straight line with one root. When B is near
            // zero too, the coordinate never turns and nothing is added.
            if (std::fabs(B) >= kFlatCurve) ts[count++] = -C / (2 * B);
        } else if (const double disc = B * B - A * C; disc >= 0) {
            ts[count++] = (std::sqrt(disc) - B) / A;
            ts[count++] = (-B - std::sqrt(disc)) / A;
        }
        for (int i = 0; i < count; ++i) {
            const double t = ts[i];
            // The ends of the segment are already among the caller's points. Written this way, the
            // test also drops a t that is not a number.
            if (!(t > 0 && t < 1)) continue;
            const double u = 1 - t;
            // Both coordinates are added although only one of them turns, because the list is read
            // in pairs of x and y.
            for (int k = 0; k < 2; ++k)
                out.push_back(u * u * u * p0[k] + 3 * u * u * t * s[k] + 3 * u * t * t * s[2 + k] +
                              t * t * t * s[4 + k]);
        }
    }
}

// The extent of an ink drawing: its points and the turns of the smooth curve through them. None
// leaves the rectangle as it is and doesn't by itself stop the drawing.
std::optional<DrawnPoints> ink_points(const Dict& dict, double w) {
    const Object* list = dict.get("InkList");
    const auto* strokes = list ? list->as_array() : nullptr;
    if (!strokes) return std::nullopt;
    std::size_t total = 0;
    for (const Object& s : *strokes) {
        const auto* a = s.as_array();
        if (!a) return std::nullopt;
        // The numbers of all strokes are counted before any curve is worked out, since each curve
        // segment can add up to four more points.
        total += a->size();
        if (total > kMaxExtentInkNumbers) return std::nullopt;
    }
    DrawnPoints out;
    out.margin = w / 2;
    std::vector<Point> pts;
    for (const Object& s : *strokes) {
        // The loop above has already turned away strokes that are not arrays, so the pointer is
        // not null here.
        const auto& a = *s.as_array();
        pts.clear();
        for (const Object& e : a)
            if (!detail::number_of(&e)) return std::nullopt;
        // A last number without a partner is ignored: [0 0 10 10 5] gives two points.
        for (std::size_t i = 0; i + 1 < a.size(); i += 2) {
            pts.push_back({*a[i].as_f64(), *a[i + 1].as_f64()});
            out.points.push_back(pts.back()[0]);
            out.points.push_back(pts.back()[1]);
        }
        if (pts.size() <= 2) continue;
        Point from = pts[0];
        // The curve passes through the points but can swing out beyond them, so the points alone
        // would give too small a box. A segment doesn't hold its own start, which is why `from`
        // follows the end of the one before.
        for (const Segment& seg : smooth_segments(pts)) {
            add_turns(from, seg, out.points);
            from = {seg[4], seg[5]};
        }
    }
    return out;
}

// The extent of a line; its layout is kept in `kept` for drawing it.
std::optional<DrawnPoints> line_points(const Dict& dict, double w,
                                       std::optional<symbols::LineLayout>& kept) {
    auto l = nums(dict, "L");
    if (!l || l->size() != 4 || !detail::all_finite({(*l)[0], (*l)[1], (*l)[2], (*l)[3]}))
        return std::nullopt;
    // The layout is built inside the caller's variable, and the reference stays good only as long
    // as that lives. build_on_page hands the same layout on to draw_line.
    const auto& layout = kept.emplace(symbols::line_layout(dict, (*l)[0], (*l)[1], (*l)[2], (*l)[3], w));
    DrawnPoints out;
    auto add_seg = [&](const symbols::LineLayout::Seg& s) {
        out.points.insert(out.points.end(), s.begin(), s.end());
    };
    if (layout.caption_leader) add_seg(*layout.caption_leader);
    for (const auto& s : layout.leaders) add_seg(s);
    // The ends come from the layout and not from L, so the extent follows the line as it was laid
    // out.
    out.points.insert(out.points.end(), {layout.start[0], layout.start[1], layout.end[0],
                                         layout.end[1]});
    if (layout.caption) {
        const double t = text_width_in(Std14::Helvetica, *layout.caption, kLabelSize);
        const auto& m = layout.caption_matrix;
        // The four corners of the caption's box go through its matrix, which covers turned text as
        // well. With the matrix 0 1 -1 0 50 60, the corner (20, 10) lands on (40, 80).
        for (const auto& [x, y] : {std::pair{0.0, kCaptionBelow}, std::pair{t, kCaptionBelow},
                                   std::pair{0.0, 10.0}, std::pair{t, 10.0}}) {
            out.points.push_back(m[0] * x + m[2] * y + m[4]);
            out.points.push_back(m[1] * x + m[3] * y + m[5]);
        }
    }
    // Half the stroke lies on each side of the line. Width 2 with an ending gives 1 + 12 = 13.
    out.margin = w / 2 + (has_endings(dict) ? ending_margin(w) : 0);
    return out;
}

std::optional<DrawnPoints> vertex_points(const Dict& dict, std::string_view subtype, double w) {
    const Object* v = dict.get("Vertices");
    const auto* a = v ? v->as_array() : nullptr;
    // At least two whole points are needed. An odd count makes the list unusable here instead of
    // dropping the last number.
    if (!a || a->size() % 2 != 0 || a->size() < 4 || a->size() > kMaxExtentVertexNumbers)
        return std::nullopt;
    DrawnPoints out;
    out.points.reserve(a->size());
    for (const Object& e : *a) {
        auto x = detail::number_of(&e);
        if (!x) return std::nullopt;
        out.points.push_back(*x);
    }
    double extra = 0;
    if (subtype == "Polygon") {
        if (auto cloud = cloud_intensity(dict)) {
            double perimeter = 0;
            const std::size_t count = out.points.size() / 2;
            for (std::size_t i = 0; i < count; ++i) {
                // The last vertex joins the first again, so the closing edge counts towards the
                // perimeter.
                const std::size_t j = (i + 1) % count;
                perimeter += std::hypot(out.points[2 * j] - out.points[2 * i],
                                        out.points[2 * j + 1] - out.points[2 * i + 1]);
            }
            // The scallop is never smaller than this share of the perimeter, so a huge polygon
            // gets larger ones: a perimeter of 400,000 gives 10. A perimeter that overflows counts
            // as 0 and leaves the size to cloud_size.
            double p = perimeter / kCloudPerimeterDivisor;
            if (!std::isfinite(p)) p = 0;
            extra = 1.5 * std::max(cloud_size(*cloud, w), p);
        }
    } else if (has_endings(dict)) {
        extra = ending_margin(w);
    }
    out.margin = w / 2 + extra;
    return out;
}

std::optional<DrawnPoints> quad_points(const Document& doc, const Dict& dict,
                                       std::string_view subtype) {
    const Object* entry = dict.get("QuadPoints");
    if (!entry) return std::nullopt;
    // QuadPoints may be a reference and is resolved first. Its length is checked before quads
    // builds a list from it.
    auto value = doc.resolve(*entry);
    const auto* a = value ? value->as_array() : nullptr;
    if (!a || a->size() > kMaxExtentQuadNumbers) return std::nullopt;
    const auto usable = quads(doc, dict);
    if (!usable) return std::nullopt;
    DrawnPoints out;
    for (const auto& q : *usable) {
        for (std::size_t i = 0; i < 8; ++i) out.points.push_back(q[i]);
        // The distance from the first to the third point is taken as the height of the marked
        // text.
        const double h = std::hypot(q[0] - q[4], q[1] - q[5]);
        // How far the mark reaches beyond the quadrilateral. At height 20 an underline gives 1.4 /
        // 2 = 0.7 and a squiggle 0 + 1 / 2 = 0.5. At height 1 the wave is taller than the text, so
        // a squiggle gives 0.5 + 0.25 = 0.75. A highlight stays at 0.
        double m = 0;
        if (subtype == "Underline" || subtype == "StrikeOut")
            m = std::min(3.0, std::max(0.5, 0.07 * h)) / 2;
        else if (subtype == "Squiggly")
            m = std::max(2 * std::max(0.06 * h, 0.75) - h, 0.0) +
                std::min(2.0, std::max(0.5, 0.05 * h)) / 2;
        // One margin serves all quadrilaterals, so the largest one counts.
        out.margin = std::max(out.margin, m);
    }
    return out;
}

// The measurement label under the top edge, centred.
void add_label(const AnnotationLook& look, std::string& content, Dict& resources) {
    const Object* value = look.dict.get("DVMeasureValue");
    const auto* s = value ? value->as_string() : nullptr;
    if (!s) return;
    const std::string text = s->to_text();
    std::size_t chars = 0;
    // Counts characters, not bytes, by leaving out the UTF-8 continuation bytes: "12 m²" has six
    // bytes and five characters. A text that is too long costs the comment its label, not its
    // whole appearance.
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    if (chars > kMaxMeasureLabelChars) return;
    const Rgb c = look.colour.value_or(kLabelColour);
    // Centred by the measured width: with edges at 100 and 300 and a text 40 wide, the label
    // starts at 180. A top edge at 500 puts the baseline at 488.
    const double w = text_width_in(Std14::Helvetica, text, kLabelSize);
    content += rg(c[0], c[1], c[2]);
    content += fmt::format("BT /Helv {} Tf {} {} Td ", n(kLabelSize),
                           n((look.rect[0] + look.rect[2] - w) / 2), n(look.rect[3] - kLabelDrop));
    const auto bytes = dovel_fonts::literal(dovel_fonts::win_ansi(text));
    content.append(bytes.begin(), bytes.end());
    content += " Tj ET\n";
    // The Tf above selects /Helv, so the form must carry a font under that name.
    resources.set("Font", font_resources_value(Std14::Helvetica));
}

bool is_one_of(std::string_view s, std::initializer_list<std::string_view> names) {
    for (auto name : names)
        if (s == name) return true;
    return false;
}

// Icons, stamps and free text come back as finished forms. The other routines only fill `drawing`,
// which is put together and wrapped at the end.
std::optional<Stream> dispatch(const AnnotationLook& look, AppearanceDrawing& drawing) {
    const std::string_view st = look.subtype;
    if (st == "Text") {
        std::optional<Stream> out;
        draw_icon(out, look, "Note", kNoteColour, drawing);
        return out;
    }
    if (st == "FileAttachment") {
        std::optional<Stream> out;
        draw_icon(out, look, "PushPin", kAttachColour, drawing);
        return out;
    }
    if (st == "Stamp") return draw_stamp(look, drawing);
    if (st == "FreeText") {
        const auto face = look.document ? text_style::dr_face(*look.document, look.dict)
                                        : std::nullopt;
        return draw_free_text(look, drawing, face);
    }
    bool drawn = false;
    if (st == "Line")
        drawn = draw_line(look, drawing);
    else if (st == "Polygon" || st == "PolyLine")
        drawn = draw_polygon(look, drawing);
    else if (st == "Square" || st == "Circle")
        drawn = draw_box(look, drawing);
    else if (st == "Ink")
        drawn = draw_ink(look, drawing);
    else if (is_one_of(st, {"Highlight", "Underline", "StrikeOut", "Squiggly"}))
        drawn = draw_markup(look, drawing);
    else if (st == "Caret")
        draw_caret(look, drawing), drawn = true;
    else if (st == "Redact")
        drawn = draw_redaction(look, drawing);
    // Reached with false when a routine declined or the Subtype is none of those above.
    if (!drawn) return std::nullopt;
    // Later content covers earlier content, so text lies over the graphics and a measurement label
    // over both.
    std::string content = std::move(drawing.graphics);
    content += drawing.text;
    if (is_one_of(st, {"Line", "Polygon", "PolyLine"}))
        add_label(look, content, drawing.resources);
    return form(look.rect, content, std::move(drawing.resources));
}

}  // namespace

std::optional<DrawnPoints> drawn_points(const Document& doc, const Dict& dict,
                                        std::string_view subtype, double width) {
    if (subtype == "Ink") return ink_points(dict, width);
    if (subtype == "Line") {
        // The layout is dropped here. build_on_page calls line_points itself for a Line so that it
        // can keep it.
        std::optional<symbols::LineLayout> layout;
        return line_points(dict, width, layout);
    }
    if (subtype == "Polygon" || subtype == "PolyLine") return vertex_points(dict, subtype, width);
    if (is_one_of(subtype, {"Highlight", "Underline", "StrikeOut", "Squiggly"}))
        return quad_points(doc, dict, subtype);
    // Other kinds have no extent of their own and keep the rectangle they have.
    return std::nullopt;
}

// Works with two boxes: the points alone decide whether the rectangle must grow, and the points
// with their margin decide how far.
Box grown_rect(const Box& r, const DrawnPoints& drawn, const Box& k) {
    const double m = drawn.margin;
    if (!std::isfinite(m) || drawn.points.size() < 2) return r;
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (std::size_t i = 0; i + 1 < drawn.points.size(); i += 2) {
        const double x = drawn.points[i], y = drawn.points[i + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) return r;
        minx = std::min(minx, x), maxx = std::max(maxx, x);
        miny = std::min(miny, y), maxy = std::max(maxy, y);
    }
    // The extent with its margin, cut to the crop box. If nothing is left, the drawing lies off
    // the page and the rectangle stays.
    const Box e{std::max(minx - m, k[0]), std::max(miny - m, k[1]), std::min(maxx + m, k[2]),
                std::min(maxy + m, k[3])};
    if (e[0] > e[2] || e[1] > e[3]) return r;
    Box b{std::max(minx, k[0]), std::max(miny, k[1]), std::min(maxx, k[2]), std::min(maxy, k[3])};
    // The points lie outside the crop box and only their margin reaches into it, so the margin's
    // box decides instead.
    if (b[0] > b[2] || b[1] > b[3]) b = e;
    // A rectangle that holds the points is kept even if the margin sticks out. With points up to x
    // = 100 and margin 5, a right edge at 100 stays. With points up to 110 it moves to 115, if the
    // crop box allows.
    if (r[0] <= b[0] && r[1] <= b[1] && r[2] >= b[2] && r[3] >= b[3]) return r;
    const Box u{std::min(r[0], e[0]), std::min(r[1], e[1]), std::max(r[2], e[2]),
                std::max(r[3], e[3])};
    if (!std::isfinite(u[2] - u[0]) || !std::isfinite(u[3] - u[1])) return r;
    return u;
}

std::optional<Stream> build_on_page(const Document& doc, const Dict& dict,
                                    const std::optional<Box>& crop) {
    // A measured comment without its stored value text gets no appearance, since its label could
    // not be written.
    if (dict.contains("Measure") && !dict.contains("DVMeasureValue")) return std::nullopt;
    auto subtype = dict.name("Subtype");
    if (!subtype) return std::nullopt;
    auto r = nums(dict, "Rect");
    if (!r || r->size() != 4) return std::nullopt;
    AnnotationLook look(doc, dict);
    look.rect = {std::min((*r)[0], (*r)[2]), std::min((*r)[1], (*r)[3]),
                 std::max((*r)[0], (*r)[2]), std::max((*r)[1], (*r)[3])};
    for (double v : look.rect)
        if (!std::isfinite(v)) return std::nullopt;
    // Two finite edges can still lie too far apart for a double: -1e308 and 1e308 give an infinite
    // width.
    if (!std::isfinite(look.rect[2] - look.rect[0]) || !std::isfinite(look.rect[3] - look.rect[1]))
        return std::nullopt;
    look.width = border_width(dict);
    // Declared outside the block below because look.line points into it until dispatch has
    // returned.
    std::optional<symbols::LineLayout> line;
    if (crop) {
        auto drawn = *subtype == "Line" ? line_points(dict, look.width, line)
                                        : drawn_points(doc, dict, *subtype, look.width);
        // Must come before dispatch, which uses look.rect for the form's box and for placing the
        // label.
        if (drawn) look.rect = grown_rect(look.rect, *drawn, *crop);
        if (line) look.line = &*line;
    }
    look.cloud = cloud_intensity(dict);
    // A cloudy border on any other kind gives no appearance instead of a plain one that would lose
    // the cloud.
    if (look.cloud && !is_one_of(*subtype, {"FreeText", "Polygon", "Circle", "Square"}))
        return std::nullopt;
    look.opacities = part_opacity(dict);
    look.opacity = look.opacities.stroke;
    const ColourRead c = color(dict, "C");
    // A colour that is present but can't be read stops the drawing. A missing one leaves
    // look.colour empty, and a measurement label then uses kLabelColour.
    if (c.kind == ColourRead::Kind::Unreadable) return std::nullopt;
    if (c.kind == ColourRead::Kind::Rgb) look.colour = c.rgb;
    look.subtype = std::string(*subtype);

    AppearanceDrawing drawing;
    // Room for the whole content of most small appearances, so that it is
    // not grown step by step as it is written.
    drawing.graphics.reserve(kContentRoom);
    const Object* it = dict.get("IT");
    const bool multiply =
        *subtype == "Highlight" || (*subtype == "Ink" && it && it->is_name("FreehandHighlight"));
    if (auto gs = ext_gstate(look.opacities, multiply)) {
        drawing.resources.set("ExtGState", Object(std::move(*gs)));
        // Written before dispatch, so that the opacity state applies to everything the routines
        // append after it.
        drawing.graphics = "/GS0 gs\n";
    }
    // Set up before the first number is written and asked after the last. One infinite or
    // undefined number anywhere in the content throws away the whole appearance.
    const modify::NonFiniteWatch watch;
    auto out = dispatch(look, drawing);
    if (watch.seen()) return std::nullopt;
    return out;
}

}  // namespace dovel_annot::appearance
