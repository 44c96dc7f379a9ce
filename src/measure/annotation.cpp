/*
 * Checks the points of a distance, perimeter or area, works out the reading under a scale, and
 * stores the result as an annotation on a page. add runs the whole path: geometry, reading and
 * scale are checked first, then the annotation is created, its dictionary is fetched through
 * annot, completed, stored and drawn. validate_geometry and reading both pass their points through
 * kept, so an area is checked and measured on the same outline. Nothing is kept between calls, and
 * failures come back as a MeasureError.
 */
#include "measure/annotation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "annot/create.h"
#include "annot/draw.h"
#include "measure/viewport.h"

namespace dovel_measure {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::PdfString;
namespace shapes = dovel_annot::types::shapes;

struct KindInfo {
    std::string_view word;
    std::string_view intent;
};
// info indexes this table with the enumerator's value and no range check, so the rows must follow
// the order of MeasurementKind, and a new kind needs a row here.
constexpr KindInfo kKinds[] = {
    {"distance", "LineDimension"}, {"perimeter", "PolyLineDimension"}, {"area", "PolygonDimension"}};

const KindInfo& info(MeasurementKind k) { return kKinds[static_cast<std::size_t>(k)]; }

// Compares in the points' own units, before any scale is applied.
bool same(const Point& a, const Point& b) { return distance(a, b) < kSamePoint; }

// An empty list passes, because all_of holds for no elements. Minimum counts are the business of
// validate_geometry.
bool within_limits(const std::vector<Point>& points) {
    if (points.size() > kMaxVertices) return false;
    return std::all_of(points.begin(), points.end(), usable_point);
}

// The points an area is measured and checked by: a closing point equal to
// the first is left out when there are four or more.
std::span<const Point> kept(MeasurementKind kind, const std::vector<Point>& points) {
    std::span<const Point> p(points);
    // A square given as five points with the first repeated is cut to four. A three-point list A,
    // B, A stays whole, so validate_geometry finds its last and first points equal and refuses it.
    if (kind == MeasurementKind::Area && p.size() >= 4 && same(p.back(), p.front())) p = p.first(p.size() - 1);
    return p;
}

double cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

// Whether the segments p-p2 and q-q2 meet (touching included); parallel
// and collinear pairs never count.
bool segments_meet(const Point& p, const Point& p2, const Point& q, const Point& q2) {
    // Solves p + t*r = q + w*s, where t and w are the fractions along each segment, so the
    // segments meet when both lie in 0 to 1. For (0,0)-(2,2) and (0,2)-(2,0), rs is -8 and both
    // fractions are -4 / -8 = 0.5.
    const double rx = p2[0] - p[0], ry = p2[1] - p[1];
    const double sx = q2[0] - q[0], sy = q2[1] - q[1];
    const double rs = cross(rx, ry, sx, sy);
    // rs is the divisor below and goes to zero as the directions become parallel.
    if (!std::isfinite(rs) || std::fabs(rs) < 1e-12) return false;
    const double qpx = q[0] - p[0], qpy = q[1] - p[1];
    const double t = cross(qpx, qpy, sx, sy) / rs;
    const double w = cross(qpx, qpy, rx, ry) / rs;
    return t >= 0 && t <= 1 && w >= 0 && w <= 1;
}

bool crosses_itself(std::span<const Point> p) {
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Starts two edges on, since neighbouring edges share a vertex and touching counts as
        // meeting. The first and last edges share vertex 0 and are left out for the same reason,
        // so a triangle has no pair to test.
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            if (segments_meet(p[i], p[(i + 1) % n], p[j], p[(j + 1) % n])) return true;
        }
    }
    return false;
}

dovel_annot::types::Shape shape_of(const NewMeasurement& m) {
    using dovel_annot::types::LineEnding;
    switch (m.kind) {
        case MeasurementKind::Distance:
            // The start has no arrow here; add later overwrites LE with an arrow at both ends.
            return shapes::Line{m.points.front(), m.points.back(), LineEnding::None, LineEnding::OpenArrow};
        case MeasurementKind::Perimeter: return shapes::PolyLine{m.points, LineEnding::None, LineEnding::None};
        case MeasurementKind::Area: break;
    }
    return shapes::Polygon{m.points, false};
}

// Rect widened around its centre to hold the caption and raised by 16.
void widen(Dict& d, std::size_t caption_bytes) {
    const Object* rect = d.get("Rect");
    const Array* a = rect ? rect->as_array() : nullptr;
    // A missing or malformed Rect is left as it is.
    if (!a || a->size() != 4) return;
    double r[4];
    for (std::size_t i = 0; i < 4; ++i) {
        auto v = (*a)[i].as_f64();
        if (!v) return;
        r[i] = *v;
    }
    // Allows 6 units for each byte of the caption, and at least 40. A 10-byte caption needs 60, so
    // a Rect from x 100 to 120 becomes 80 to 140. The min and max below keep a Rect that is
    // already wider from shrinking.
    const double w = std::max(6.0 * static_cast<double>(caption_bytes), 40.0);
    const double cx = (r[0] + r[2]) / 2;
    d.set("Rect", nums(std::min(r[0], cx - w / 2), r[1], std::max(r[2], cx + w / 2), r[3] + 16));
}

}  // namespace

std::string_view type_word(MeasurementKind kind) { return info(kind).word; }

double distance(const Point& a, const Point& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

Object nums(double a, double b, double c, double d) {
    return Object(Array{Object::real(a), Object::real(b), Object::real(c), Object::real(d)});
}

std::expected<void, MeasureError> validate_geometry(MeasurementKind kind, const std::vector<Point>& points) {
    if (!within_limits(points)) return std::unexpected(invalid(kGeometryMessage));
    switch (kind) {
        case MeasurementKind::Distance:
            if (points.size() != 2) return std::unexpected(invalid("distance needs exactly two points"));
            break;
        case MeasurementKind::Perimeter:
            if (points.size() < 2) return std::unexpected(invalid("perimeter needs at least two points"));
            break;
        case MeasurementKind::Area:
            if (points.size() < 3) return std::unexpected(invalid("area needs at least three points"));
            break;
    }
    const auto p = kept(kind, points);
    bool repeated = false;
    for (std::size_t i = 1; i < p.size(); ++i) repeated = repeated || same(p[i - 1], p[i]);
    // An area also has the edge from the last point back to the first, which the loop does not
    // compare.
    if (kind == MeasurementKind::Area) repeated = repeated || same(p.back(), p.front());
    if (repeated) return std::unexpected(invalid("adjacent measurement vertices must be distinct"));
    if (kind == MeasurementKind::Area && crosses_itself(p))
        return std::unexpected(invalid("area boundary must not intersect itself"));
    return {};
}

// Asks for no minimum number of points, unlike validate_geometry, so it can measure an unfinished
// outline. Length and area are set only once there are two and three points.
std::expected<Reading, MeasureError> reading(MeasurementKind kind, const std::vector<Point>& points,
                                             const Scale& scale) {
    if (!within_limits(points)) return std::unexpected(invalid(kGeometryMessage));
    if (auto ok = scale.validate(); !ok) return std::unexpected(ok.error());
    const auto p = kept(kind, points);
    Reading r;
    r.kind = kind;
    if (p.size() >= 2) {
        const auto edge = [&](const Point& a, const Point& b) {
            // The axes may have different scales, so each difference is scaled before the root is
            // taken: with x 2 and y 1, an edge of (3, 8) becomes (6, 8) and measures 10.
            return std::hypot((b[0] - a[0]) * scale.x, (b[1] - a[1]) * scale.y);
        };
        double length = 0;
        for (std::size_t i = 1; i < p.size(); ++i) length += edge(p[i - 1], p[i]);
        // For an area the length is the full outline. With two points the closing edge would count
        // the same line twice.
        if (kind == MeasurementKind::Area && p.size() >= 3) length += edge(p.back(), p.front());
        r.length = length * scale.distance_factor;
        if (p.size() >= 3) {
            // Shoelace sum taken relative to the first point, which keeps the products small for
            // outlines far from the origin. For (0,0), (4,0), (4,3) the terms are 0, 12 and 0, so
            // the area is 6 before scaling. Its sign depends on the drawing direction, which fabs
            // removes.
            const double x0 = p[0][0], y0 = p[0][1];
            double twice = 0;
            for (std::size_t i = 0; i < p.size(); ++i) {
                const Point& a = p[i];
                const Point& b = p[(i + 1) % p.size()];
                twice += (b[1] - y0) * (a[0] - x0) - (a[1] - y0) * (b[0] - x0);
            }
            r.area = std::fabs(twice / 2) * scale.x * scale.y * scale.area_factor;
        }
        r.delta_x = (p.back()[0] - p.front()[0]) * scale.x;
        r.delta_y = (p.back()[1] - p.front()[1]) * scale.y;
        r.angle = std::atan2(r.delta_y, r.delta_x) * kDegrees;
    }
    r.value = kind == MeasurementKind::Area ? r.area : r.length;
    // Usable points can still overflow once multiplied by the scale, so the result is tested
    // before it is made into a label.
    if (!std::isfinite(r.value)) return std::unexpected(invalid("measurement overflows its scale"));
    r.unit = kind == MeasurementKind::Area ? scale.area_unit : scale.unit;
    // A value of 2.5 with precision 2 and unit "m" gives "2.50 m".
    r.label = fmt::format("{:.{}f} {}", r.value, static_cast<int>(scale.precision), r.unit);
    return r;
}

// Turns the deltas by the page's rotation and derives the angle again; length and area do not
// change under a turn. At 90, (3, 4) becomes (4, -3). A rotation that is no quarter turn leaves
// the reading untouched.
void turn_to_shown(Reading& r, std::uint16_t rotation) {
    const double x = r.delta_x, y = r.delta_y;
    switch (rotation % 360) {
        case 90: r.delta_x = y, r.delta_y = -x; break;
        case 180: r.delta_x = -x, r.delta_y = -y; break;
        case 270: r.delta_x = -y, r.delta_y = x; break;
        default: return;
    }
    // 0 - 0.0 would be -0.0; a zero stays positive.
    if (r.delta_x == 0) r.delta_x = 0;
    // The sign of a zero matters to atan2: with delta_x at -5, a delta_y of -0.0 would give -180
    // degrees where 0 gives 180.
    if (r.delta_y == 0) r.delta_y = 0;
    r.angle = std::atan2(r.delta_y, r.delta_x) * kDegrees;
}

std::expected<std::uint64_t, MeasureError> add(dovel_cos::document::Document& doc, const NewMeasurement& m,
                                               const dovel_annot::types::Meta& meta) {
    if (auto ok = validate_geometry(m.kind, m.points); !ok) return std::unexpected(ok.error());
    auto measured = reading(m.kind, m.points, m.scale);
    if (!measured) return std::unexpected(measured.error());
    // Three distinct points on one line pass the geometry check but enclose no area, and are
    // refused here. The negated form would refuse a NaN as well.
    if (!(measured->value > 0)) return std::unexpected(invalid("measurement must have a positive length or area"));
    if (m.label.size() > kMaxTextBytes || m.author.size() > kMaxTextBytes)
        return std::unexpected(invalid("measurement label and author must be at most 512 bytes"));
    // The scale is written further on; refuse an unwritable one before the
    // annotation is made.
    auto measure = m.scale.dictionary();
    if (!measure) return std::unexpected(measure.error());

    dovel_annot::types::NewAnnotation na;
    na.style = m.style;
    na.contents = measured->label;
    na.author = m.author;
    na.page = m.page;
    na.shape = shape_of(m);
    auto index = dovel_annot::create::add_annotation(doc, na, meta);
    if (!index) return std::unexpected(MeasureError(std::move(index.error())));

    auto found = annot(doc, m.page, *index);
    if (!found) return std::unexpected(found.error());
    // d is a copy of the annotation's dictionary, so the changes below reach the document only
    // through update_dict, which moves d away.
    auto& [ref, d] = *found;
    const bool line = m.kind == MeasurementKind::Distance;
    d.set("IT", Object::name(info(m.kind).intent));
    d.set("Measure", Object(std::move(*measure)));
    d.set("Subj", Object(PdfString::text(info(m.kind).word)));
    d.set("DVMeasureLabel", Object(PdfString::text(m.label)));
    d.set("DVMeasureValue", Object(PdfString::text(measured->label)));
    if (line) {
        d.set("LE", Object(Array{Object::name("OpenArrow"), Object::name("OpenArrow")}));
        d.set("Cap", Object::boolean(true));
        d.set("CP", Object::name("Top"));
    }
    widen(d, measured->label.size());
    auto stored = doc.update_dict(ref, [&](Dict& target) { target = std::move(d); });
    if (!stored) return std::unexpected(invalid(stored.error().message()));
    // Drawing gets only the document and the reference, so it has to come after the finished
    // dictionary is stored.
    if (auto drawn = dovel_annot::draw::set_appearance(doc, ref); !drawn)
        return std::unexpected(MeasureError(std::move(drawn.error())));
    return *index;
}

std::expected<std::pair<ObjRef, Dict>, MeasureError> annot(const dovel_cos::document::Document& doc,
                                                           std::uint64_t page_index, std::uint64_t index) {
    auto pg = page(doc, page_index);
    if (!pg) return std::unexpected(pg.error());
    const Object* annots = pg->dict.get("Annots");
    if (!annots) return std::unexpected(invalid("page has no annotations"));
    // Annots may be the array itself or a reference to it; resolve covers both.
    const auto list = doc.resolve(*annots);
    const Array* a = list ? list->as_array() : nullptr;
    if (!a || a->size() <= index) return std::unexpected(invalid("measurement annotation does not exist"));
    const auto ref = (*a)[static_cast<std::size_t>(index)].as_ref();
    // An annotation written directly in the array has no object number, and add needs one to store
    // the changed dictionary.
    if (!ref) return std::unexpected(invalid("inline measurement annotations cannot be edited yet"));
    const auto target = doc.get(ref->num, ref->generation);
    if (target) {
        if (const auto* d = target->as_dict()) return std::pair{*ref, *d};
        if (const auto* s = target->as_stream()) return std::pair{*ref, s->dict};
    }
    return std::unexpected(invalid("invalid annotation dictionary"));
}

}  // namespace dovel_measure
