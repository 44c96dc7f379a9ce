/*
 * Replays a page's parsed operations through a tracker of CTM, clips and current path, and records
 * where each "Do" of an image or Form lands. The content streams are joined and parsed, then
 * `list_images` feeds the operations to `ImageState::apply` in order, since a placement depends on
 * what ran before it. A path gathers in page space until a painting operator ends it; a pending
 * "W" or "W*" then turns it into a clip that later entries share by pointer. Hit tests and frames
 * are answered from those clips. The crop and scope finders at the end scan the operations without
 * the tracker, so an `op_index` passed to them must come from the same parse.
 */
#include "edit/images/listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cos/budget.h"
#include "cos/document/document.h"
#include "edit/images/common.h"
#include "edit/text/lines.h"

namespace dovel_edit::images {

namespace {

using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::Stream;
namespace lines = dovel_edit::text::lines;
using detail::dict_of;
using detail::is_number;
using detail::lossy;
using detail::samples;

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The operators that end a path. "n" draws nothing but belongs here, because a pending clip takes
// effect at it too.
bool is_painting(std::string_view op) {
    static constexpr std::string_view kPaint[] = {"B", "B*", "b", "b*", "f", "F", "f*", "n", "S", "s"};
    return std::find(std::begin(kPaint), std::end(kPaint), op) != std::end(kPaint);
}

// An operator of up to three bytes as one number (its length in the top
// byte, so "b" and "b\0" differ); longer operators, which the tracker never
// acts on, are 0.
constexpr std::uint32_t tracker_code(std::string_view op) {
    if (op.empty() || op.size() > 3) return 0;
    std::uint32_t bytes = 0;
    // The cast stops a byte of 0x80 or more from sign-extending where char is signed, which would
    // overwrite the bytes before it.
    for (char c : op) bytes = bytes << 8 | static_cast<std::uint8_t>(c);
    // "re" becomes 0x02007265: length 2, then 'r' and 'e'. The function is constexpr so that its
    // results can serve as case labels in `apply`.
    return static_cast<std::uint32_t>(op.size()) << 24 | bytes;
}

Point map(const Matrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

// The four corners of a box under a matrix, as a bounding box.
Rect mapped_box(const Matrix& m, const Rect& box) {
    auto b = m.bbox(box[0], box[1], box[2], box[3]);
    return {b[0], b[1], b[2], b[3]};
}

bool all_finite(const Rect& r) {
    return std::all_of(r.begin(), r.end(), [](double v) { return std::isfinite(v); });
}

bool all_finite(const Matrix& m) {
    for (double v : {m.a, m.b, m.c, m.d, m.e, m.f})
        if (!std::isfinite(v)) return false;
    return true;
}

// Points along a cubic for the winding test.
constexpr int kCurveSteps = 16;

}  // namespace

// ---- paths ----

std::optional<Rect> path_bounds(const Path& path) {
    bool any = false;
    Rect r{};
    auto add = [&](Point p) {
        // The first point replaces the zeroed rectangle; merging it instead would pull the origin
        // into the bounds of a path that lies far from it.
        if (!any) {
            r = {p.x, p.y, p.x, p.y};
            any = true;
            return;
        }
        r[0] = std::fmin(r[0], p.x);
        r[1] = std::fmin(r[1], p.y);
        r[2] = std::fmax(r[2], p.x);
        r[3] = std::fmax(r[3], p.y);
    };
    for (const Element& e : path) {
        switch (e.kind) {
            case Element::Kind::Move:
            case Element::Kind::Line: add(e.p[0]); break;
            case Element::Kind::Cubic:
                // A cubic stays inside the hull of its start and these three points, so the box
                // can be too large but not too small. From (0,0) with controls (0,10) and (10,10)
                // to (10,0), the top is 10 although the curve peaks at 7.5.
                for (const Point& p : e.p) add(p);
                break;
            case Element::Kind::Close: break;
        }
    }
    if (!any) return std::nullopt;
    return r;
}

int winding(const Path& path, Point at) {
    int w = 0;
    auto edge = [&](Point a, Point b) {
        // Counts edges crossing the ray from the point towards +x: upward ones add 1, downward
        // ones subtract 1. Each edge includes its lower end and excludes its upper one, so a
        // vertex level with the point is not counted twice and horizontal edges do not count. For
        // the square (0,0), (10,0), (10,10), (0,10) and the point (5,5), only the right edge
        // passes the side test, giving 1.
        if (a.y <= at.y) {
            if (b.y > at.y && (b.x - a.x) * (at.y - a.y) - (at.x - a.x) * (b.y - a.y) > 0) ++w;
        } else if (b.y <= at.y && (b.x - a.x) * (at.y - a.y) - (at.x - a.x) * (b.y - a.y) < 0) {
            --w;
        }
    };
    std::optional<Point> start, cur;
    auto close = [&] {
        // The current point goes back to the start even when no closing edge is needed, so a line
        // after a close continues from there.
        if (start && cur && !(*cur == *start)) edge(*cur, *start);
        cur = start;
    };
    for (const Element& e : path) {
        switch (e.kind) {
            case Element::Kind::Move:
                // A new subpath first closes the one before it, as filling and clipping treat open
                // subpaths as closed.
                close();
                start = cur = e.p[0];
                break;
            case Element::Kind::Line:
                if (cur) edge(*cur, e.p[0]);
                cur = e.p[0];
                break;
            case Element::Kind::Cubic: {
                if (!cur) {
                    cur = e.p[2];
                    break;
                }
                const Point p0 = *cur;
                Point prev = p0;
                // The curve is replaced by 16 chords. At the last step t is exactly 1 and the
                // weights are 0, 0, 0, 1, so the final chord ends on the curve's end point and
                // leaves no gap before the next edge.
                for (int k = 1; k <= kCurveSteps; ++k) {
                    const double t = static_cast<double>(k) / kCurveSteps, u = 1 - t;
                    const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
                    Point q{b0 * p0.x + b1 * e.p[0].x + b2 * e.p[1].x + b3 * e.p[2].x,
                            b0 * p0.y + b1 * e.p[0].y + b2 * e.p[1].y + b3 * e.p[2].y};
                    edge(prev, q);
                    prev = q;
                }
                cur = e.p[2];
                break;
            }
            case Element::Kind::Close: close(); break;
        }
    }
    // The last subpath may end without a close; its missing edge would otherwise spoil the count.
    close();
    return w;
}

bool operator==(const ClipPath& a, const ClipPath& b) {
    if (a.even_odd != b.even_odd || a.editor_crop != b.editor_crop) return false;
    // A clip without a path compares equal to one with an empty path. Paths are compared by
    // content, so two separately built clips can match.
    static const Path kEmpty;
    const Path& pa = a.path ? *a.path : kEmpty;
    const Path& pb = b.path ? *b.path : kEmpty;
    if (pa.size() != pb.size()) return false;
    for (std::size_t i = 0; i < pa.size(); ++i) {
        if (pa[i].kind != pb[i].kind) return false;
        // Only the points the kind uses are compared; the remaining slots of `p` carry no meaning.
        const int used = pa[i].kind == Element::Kind::Cubic ? 3 : pa[i].kind == Element::Kind::Close ? 0 : 1;
        for (int k = 0; k < used; ++k)
            if (!(pa[i].p[k].x == pb[i].p[k].x && pa[i].p[k].y == pb[i].p[k].y)) return false;
    }
    return true;
}

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const Rect r{std::fmax(a[0], b[0]), std::fmax(a[1], b[1]), std::fmin(a[2], b[2]),
                 std::fmin(a[3], b[3])};
    // The strict comparisons drop rectangles that only touch: [0 0 10 10] and [10 0 20 10] meet in
    // a strip from x 10 to 10, which gives nothing.
    if (!all_finite(r) || !(r[0] < r[2]) || !(r[1] < r[3])) return std::nullopt;
    return r;
}

// ---- the tracker ----

ImageState::ImageState(const Rect& crop_box) { current_.clip_rect = crop_box; }

// The saved stack starts empty, so an unmatched "Q" in the content cannot undo the state passed in
// here.
ImageState::ImageState(std::vector<ClipPath> clips, const Matrix& ctm, const Rect& clip_rect) {
    current_.clips = std::move(clips);
    current_.ctm = ctm;
    current_.clip_rect = clip_rect;
}

std::optional<Point> ImageState::point(double x, double y) const {
    Point p = map(current_.ctm, x, y);
    // Limited operands can still overflow here, because a CTM built from many "cm" operations may
    // hold very large numbers.
    if (!finite(p)) return std::nullopt;
    return p;
}

std::optional<Point> ImageState::current_point() const {
    if (path_.empty()) return std::nullopt;
    const Element& e = path_.back();
    switch (e.kind) {
        case Element::Kind::Move:
        case Element::Kind::Line: return e.p[0];
        case Element::Kind::Cubic: return e.p[2];
        case Element::Kind::Close: return subpath_start_;
    }
    return std::nullopt;
}

void ImageState::paint() {
    if (pending_clip_ != Pending::None) {
        // The bounds must be read before the path is moved into the clip below.
        auto bounds = path_bounds(path_);
        auto narrowed = bounds ? intersection(current_.clip_rect, *bounds) : std::nullopt;
        // A clip without points or overlap leaves the all-zero rectangle. Intersecting that with
        // anything gives nothing again, so the state stays hidden until a "Q" restores an earlier
        // rectangle.
        current_.clip_rect = narrowed ? *narrowed : Rect{0, 0, 0, 0};
        current_.clips.push_back(ClipPath{std::make_shared<const Path>(std::move(path_)),
                                          pending_clip_ == Pending::EvenOdd, crop_marker_pending_});
    }
    // Also brings the moved-from path back to a known empty state. The marker and pending clip are
    // reset even when no clip was made, so neither carries over to the next path.
    path_.clear();
    subpath_start_.reset();
    crop_marker_pending_ = false;
    pending_clip_ = Pending::None;
}

std::expected<void, EditError> ImageState::apply(const Op& op) {
    const std::uint32_t code = tracker_code(op.operator_);
    // Coordinates are checked before anything changes, so a refused operation leaves the tracker
    // as it was. All numeric operands count, including surplus ones; operands that are not numbers
    // are passed over here.
    switch (code) {
        case tracker_code("c"):
        case tracker_code("l"):
        case tracker_code("m"):
        case tracker_code("v"):
        case tracker_code("y"):
        case tracker_code("re"):
        case tracker_code("cm"):
            for (const Object& x : op.operands) {
                if (!is_number(x)) continue;
                const double v = *x.as_f64();
                if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate)
                    return std::unexpected(EditError::message(kInvalidCoordinates));
            }
            break;
        default: break;
    }
    // The limits are tested before the operation, so one operation may overshoot them. A path of
    // 16384 elements still accepts an "re" and grows to 16389; the next operation is then refused,
    // whatever it is.
    if (path_.size() > kMaxPathElements || saved_.size() > kMaxSavedStates ||
        current_.clips.size() > kMaxClipPaths)
        return std::unexpected(EditError::message(kComplexity));

    // Segments need a current point: without an "m" or "re" since the last painting operator they
    // are ignored. After a close they may go on from the subpath's start.
    auto open_path = [&] {
        return !path_.empty() && !(path_.back().kind == Element::Kind::Close && !subpath_start_);
    };
    switch (code) {
        // Saves the CTM, clips and clip rectangle only. The path being built, a pending "W" and a
        // pending crop marker are not part of it and survive both "q" and "Q".
        case tracker_code("q"): saved_.push_back(current_); break;
        case tracker_code("Q"):
            if (!saved_.empty()) {
                current_ = std::move(saved_.back());
                saved_.pop_back();
            }
            break;
        case tracker_code("cm"):
            if (auto m = op.nums<6>()) {
                // The new matrix applies first, then the old CTM. After "1 0 0 1 10 0 cm" and "2 0
                // 0 2 0 0 cm", the point (1,1) is scaled to (2,2) and then moved to (12,2).
                Matrix next = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}.then(current_.ctm);
                // A product that overflows is dropped and the previous CTM stays in force.
                if (all_finite(next)) current_.ctm = next;
            }
            break;
        case tracker_code("m"):
            if (auto n = op.nums<2>())
                if (auto p = point((*n)[0], (*n)[1])) {
                    // Points are stored already mapped to page space, so a later "cm" does not
                    // move the part of the path built before it.
                    subpath_start_ = *p;
                    path_.push_back({Element::Kind::Move, {*p}});
                }
            break;
        case tracker_code("l"):
            if (auto n = op.nums<2>(); n && open_path())
                if (auto p = point((*n)[0], (*n)[1])) path_.push_back({Element::Kind::Line, {*p}});
            break;
        case tracker_code("c"):
            if (auto n = op.nums<6>(); n && open_path()) {
                auto p1 = point((*n)[0], (*n)[1]), p2 = point((*n)[2], (*n)[3]), p3 = point((*n)[4], (*n)[5]);
                if (p1 && p2 && p3) path_.push_back({Element::Kind::Cubic, {*p1, *p2, *p3}});
            }
            break;
        case tracker_code("v"):
            if (auto n = op.nums<4>(); n && open_path()) {
                // In "v" the current point doubles as the first control point. It is already in
                // page space and must not pass through the CTM a second time.
                auto from = current_point();
                auto p2 = point((*n)[0], (*n)[1]), p3 = point((*n)[2], (*n)[3]);
                if (from && p2 && p3) path_.push_back({Element::Kind::Cubic, {*from, *p2, *p3}});
            }
            break;
        case tracker_code("y"):
            if (auto n = op.nums<4>(); n && open_path()) {
                auto p1 = point((*n)[0], (*n)[1]), p3 = point((*n)[2], (*n)[3]);
                // In "y" the end point doubles as the second control point.
                if (p1 && p3) path_.push_back({Element::Kind::Cubic, {*p1, *p3, *p3}});
            }
            break;
        case tracker_code("h"):
            if (open_path()) path_.push_back({Element::Kind::Close, {}});
            break;
        case tracker_code("re"):
            if (auto n = op.nums<4>()) {
                const auto [x, y, w, h] = *n;
                // Each corner is mapped on its own, so under a rotation the path is the true
                // tilted outline, not its bounding box. Nothing is added unless all four corners
                // are finite.
                auto a = point(x, y), b = point(x + w, y), c = point(x + w, y + h), d = point(x, y + h);
                if (a && b && c && d) {
                    subpath_start_ = *a;
                    path_.push_back({Element::Kind::Move, {*a}});
                    path_.push_back({Element::Kind::Line, {*b}});
                    path_.push_back({Element::Kind::Line, {*c}});
                    path_.push_back({Element::Kind::Line, {*d}});
                    path_.push_back({Element::Kind::Close, {}});
                }
            }
            break;
        // Only notes the rule; the clip is made in `paint`, so it does not affect the operator
        // that ends its own path. If both "W" and "W*" precede that operator, the later one wins.
        case tracker_code("W"): pending_clip_ = Pending::NonZero; break;
        case tracker_code("W*"): pending_clip_ = Pending::EvenOdd; break;
        case tracker_code("MP"):
            if (is_crop_marker(op)) crop_marker_pending_ = true;
            break;
        case tracker_code("B"):
        case tracker_code("B*"):
        case tracker_code("b"):
        case tracker_code("b*"):
        case tracker_code("f"):
        case tracker_code("F"):
        case tracker_code("f*"):
        case tracker_code("n"):
        case tracker_code("S"):
        case tracker_code("s"): paint(); break;
        default: break;
    }
    return {};
}

// ---- a listed image ----

std::optional<Rect> PageImage::frame_rect() const {
    // Starts from the whole placed box and applies the clips alone. Unlike the `visible_rect` that
    // `list_images` fills in, the result is therefore not limited by the crop box.
    Rect r = rect;
    for (const ClipPath& clip : clips) {
        auto bounds = clip.path ? path_bounds(*clip.path) : std::nullopt;
        auto next = bounds ? intersection(r, *bounds) : std::nullopt;
        if (!next) return std::nullopt;
        r = *next;
    }
    return r;
}

bool PageImage::contains(Point at) const {
    if (!finite(at) || !visible_rect) return false;
    const Rect& v = *visible_rect;
    if (at.x < v[0] || at.x > v[2] || at.y < v[1] || at.y > v[3]) return false;
    // The box test is too generous for a rotated image, so the point is mapped back into the unit
    // square. With the matrix 100 0 0 50 20 30, the point (70,55) becomes (0.5,0.5) and is inside.
    // A Form's matrix maps its own box space instead, so for Forms the rectangle and clips decide.
    if (!form) {
        auto inv = matrix.invert();
        if (!inv) return false;
        const Point u = map(*inv, at.x, at.y);
        if (!(u.x >= 0 && u.x <= 1 && u.y >= 0 && u.y <= 1)) return false;
    }
    for (const ClipPath& clip : clips) {
        const int w = clip.path ? winding(*clip.path, at) : 0;
        // The point must be inside every clip. A negative odd winding such as -1 leaves remainder
        // -1, so comparing with 0 handles both directions. A clip without a path has winding 0 and
        // hides everything.
        if (clip.even_odd ? (w % 2 == 0) : (w == 0)) return false;
    }
    return true;
}

bool PageImage::has_editor_crop() const {
    return std::any_of(clips.begin(), clips.end(), [](const ClipPath& c) { return c.editor_crop; });
}

// ---- the listing ----

std::expected<std::vector<PageImage>, EditError> list_images(const Document& doc, const Dict& xobjects,
                                                             const Rect& crop_box,
                                                             std::span<const Op> ops,
                                                             std::span<const std::size_t> piece_ends) {
    std::vector<PageImage> out;
    ImageState state(crop_box);
    dovel_content::Pieces locator;
    locator.ends.assign(piece_ends.begin(), piece_ends.end());
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        // A refusal by the tracker fails the whole listing, because the placements after it could
        // not be relied on.
        if (auto r = state.apply(op); !r) return std::unexpected(r.error());
        if (op.operator_ != "Do" || op.operands.empty()) continue;
        auto name = op.operands.front().as_name();
        if (!name) continue;
        const Object* entry = xobjects.get(*name);
        // A "Do" whose name leads to no image or Form stream gets no entry. Entry numbers can
        // therefore run behind the count of "Do" operations, which is why each entry keeps its
        // `op_index`.
        if (!entry) continue;
        auto target = doc.resolve(*entry);
        const Stream* s = target ? target->as_stream() : nullptr;
        if (!s) continue;
        const Object* subtype = s->dict.get("Subtype");
        auto kind = subtype ? subtype->as_name() : std::nullopt;
        if (!kind) continue;
        const Matrix& ctm = state.placement().ctm;
        Matrix placement = ctm;
        Rect box{0, 0, 1, 1};
        const bool form = *kind == "Form";
        if (form) {
            auto bbox = doc.resolve(s->dict.get("BBox") ? *s->dict.get("BBox") : Object());
            const Array* a = bbox ? bbox->as_array() : nullptr;
            if (!a || a->size() != 4 || !std::all_of(a->begin(), a->end(), is_number)) continue;
            for (std::size_t k = 0; k < 4; ++k) box[k] = *(*a)[k].as_f64();
            Matrix own;
            // Without a /Matrix the default one stands; a /Matrix that is present but unreadable
            // drops the Form.
            if (const Object* m = s->dict.get("Matrix")) {
                auto resolved = doc.resolve(*m);
                const Array* ma = resolved ? resolved->as_array() : nullptr;
                auto parsed = ma ? Matrix::from_operands(*ma) : std::nullopt;
                if (!parsed) continue;
                own = *parsed;
            }
            placement = own.then(ctm);
        } else if (*kind != "Image") {
            continue;
        }
        if (!all_finite(placement) || !all_finite(box) || !(box[0] < box[2]) || !(box[1] < box[3])) continue;
        const Rect rect = mapped_box(placement, box);
        // Artwork flattened to zero width or height is not listed. One squashed onto a slanted
        // line still has a box with area and is listed, but `contains` finds no inverse for such
        // an image and answers false.
        if (!all_finite(rect) || !(rect[2] - rect[0] > 0) || !(rect[3] - rect[1] > 0)) continue;
        // Tested before adding, so exactly `kMaxListed` entries are accepted and one more refuses
        // the listing instead of cutting it short.
        if (out.size() >= kMaxListed)
            return std::unexpected(EditError::message(fmt::format(fmt::runtime(kTooManyImages), kMaxListed)));
        PageImage img;
        img.rect = rect;
        // May be empty: an image wholly outside the clip is still listed, so it keeps its number.
        img.visible_rect = intersection(rect, state.placement().clip_rect);
        img.clip_rect = state.placement().clip_rect;
        img.name = lossy(*name);
        img.clips = state.placement().clips;
        img.matrix = placement;
        img.stream_index = locator.piece_of(op.start);
        img.op_index = i;
        img.ctm = ctm;
        img.reference = entry->as_ref();
        if (!form) {
            img.width = samples(s->dict, "Width");
            img.height = samples(s->dict, "Height");
        }
        img.form = form;
        out.push_back(std::move(img));
    }
    return out;
}

std::expected<std::vector<PageImage>, EditError> list_page(const Document& doc, const dovel_model::Page& page,
                                                           std::span<const Op> ops,
                                                           std::span<const std::size_t> piece_ends) {
    // Stays empty when the page has no readable XObject resources. The operations are still walked
    // then, so the tracker's errors are still reported.
    Dict xobjects;
    if (auto resources = dict_of(doc, page.dict.get("Resources")))
        if (auto x = dict_of(doc, resources->get("XObject"))) xobjects = std::move(*x);
    const auto crop = page.crop(doc);
    return list_images(doc, xobjects, {crop[0], crop[1], crop[2], crop[3]}, ops, piece_ends);
}

std::expected<std::vector<PageImage>, EditError> page_images(const Document& doc, std::uint64_t page) {
    auto found = lines::page_dict(doc, page);
    if (!found) return std::unexpected(found.error());
    return page_images(doc, *found);
}

std::expected<std::vector<PageImage>, EditError> page_images(const Document& doc, const dovel_model::Page& page) {
    dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
    auto streams = lines::content_streams_within(doc, page.dict, budget);
    if (!streams) return std::unexpected(streams.error());
    // The streams are parsed as one sequence, so graphics state carries from one to the next and
    // `op_index` counts across all of them; `ends` lets an operation be traced back to its stream.
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    return list_page(doc, page, parsed.ops, joined.ends);
}

bool resources_name_images(const Document& doc, const dovel_model::Page& page) {
    // The same lookups as the listing's: the page's /Resources, its
    // /XObject, each entry's stream and its direct /Subtype.
    auto resources = dict_of(doc, page.dict.get("Resources"));
    if (!resources) return false;
    auto xobjects = dict_of(doc, resources->get("XObject"));
    if (!xobjects) return false;
    for (const auto& [key, entry] : *xobjects) {
        auto target = doc.resolve(entry);
        const Stream* s = target ? target->as_stream() : nullptr;
        const Object* subtype = s ? s->dict.get("Subtype") : nullptr;
        if (subtype && subtype->as_name() == "Image") return true;
    }
    return false;
}

// ---- crops and scopes ----

Op crop_marker() { return Op("MP", {Object::name(kCropMarker)}); }

// Only the first operand is looked at, and it must match the name exactly; further operands do not
// matter.
bool is_crop_marker(const Op& op) {
    return op.operator_ == "MP" && !op.operands.empty() && op.operands.front().as_name() == kCropMarker;
}

// Looks for a marker, at least one path operator, "W" or "W*", then "n", each directly after the
// other. With the marker at 4, "re" at 5, "W" at 6 and "n" at 7, the range is 4 to 8.
std::vector<std::pair<std::size_t, std::size_t>> app_crop_ranges(std::span<const Op> ops, std::size_t start,
                                                                 std::size_t end) {
    static constexpr std::string_view kPath[] = {"re", "m", "l", "c", "v", "y", "h"};
    auto is_path = [](std::string_view o) { return std::find(std::begin(kPath), std::end(kPath), o) != std::end(kPath); };
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t n = ops.size(), m = std::min(end, n);
    for (std::size_t b = start; b < m; ++b) {
        if (!is_crop_marker(ops[b]) || b + 1 >= m) continue;
        std::size_t k = b + 1;
        while (k < end && k < n && is_path(ops[k].operator_)) ++k;
        if (k == b + 1 || k >= n) continue;
        if (ops[k].operator_ != "W" && ops[k].operator_ != "W*") continue;
        if (k + 1 >= n || ops[k + 1].operator_ != "n") continue;
        out.emplace_back(b, k + 2);
    }
    return out;
}

std::expected<ImageScopes, EditError> image_scopes(std::span<const Op> ops, std::size_t image,
                                                   std::string_view verb, std::size_t damage) {
    // `clip` and `path` hold what was in force when the "q" ran and are restored by its "Q";
    // `image` and `other` collect what happens while the pair is open.
    struct Open {
        Matrix ctm;
        std::size_t q = 0;
        bool clip = false, path = false, image = false, other = false;
    };
    static constexpr std::string_view kDraws[] = {"'", "\"", "B", "B*", "b", "b*", "f", "F", "f*",
                                                  "S", "s", "BI", "sh", "Tj", "TJ", "Do"};
    auto draws = [](std::string_view o) { return std::find(std::begin(kDraws), std::end(kDraws), o) != std::end(kDraws); };
    ImageScopes out;
    Matrix ctm;
    std::vector<Open> open;
    bool in_text = false, path = false, clip_pending = false, clip = false, reached = false;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const std::string_view o = ops[i].operator_;
        // Every pair open at the damage counts as holding something else, so no scope spans it.
        // This comes before the operation is handled, so a "q" at that very index opens an
        // unmarked pair.
        if (i == damage)
            for (Open& e : open) e.other = true;
        if (o == "BT") {
            in_text = true;
        } else if (o == "ET") {
            in_text = false;
        } else if (o == "q") {
            if (open.size() >= kMaxScopeDepth)
                return std::unexpected(EditError::message("the image graphics state is too deeply nested"));
            open.push_back({ctm, i, clip, path, false, false});
        } else if (o == "Q") {
            if (!open.empty()) {
                Open e = open.back();
                open.pop_back();
                ctm = e.ctm;
                clip = e.clip;
                path = e.path;
                // A pair qualifies if it holds the image, no other drawing, and did not open in
                // the middle of a path. Inner pairs close first, so `outer_scope` is overwritten
                // outwards while `isolating_scope` keeps its first match. In q q cm Do Q Q,
                // numbered from 0, the isolating scope is 1 to 4 and the outer one 0 to 5.
                if (e.image && !e.other && !e.path) {
                    out.outer_scope = ImageScope{e.q, i, e.ctm};
                    if (!e.clip && !out.isolating_scope) out.isolating_scope = ImageScope{e.q, i, e.ctm};
                }
            }
        } else if (o == "cm") {
            if (auto m = ops[i].nums<6>()) ctm = Matrix{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]}.then(ctm);
        } else if (o == "W" || o == "W*") {
            clip_pending = true;
        } else if (o == "re" || o == "m" || o == "l" || o == "c" || o == "v" || o == "y" || o == "h") {
            path = true;
        }
        // Tested after the state updates above and before the drawing test, so the image's own
        // "Do" does not mark its pairs as holding other drawing.
        if (i == image) {
            if (in_text)
                return std::unexpected(
                    EditError::message(fmt::format("an image inside a text object cannot be {}", verb)));
            for (Open& e : open) e.image = true;
            out.ctm = ctm;
            out.clipped = clip;
            reached = true;
        } else if (draws(o)) {
            // Only open pairs are marked, but that includes the outer ones, so drawing in a nested
            // pair that closes before the image still rules out the pairs around it.
            for (Open& e : open) e.other = true;
        }
        if (is_painting(o)) {
            // A clip counts from the operation after the one that ends its path, and lasts until a
            // "Q" restores the earlier flag.
            if (clip_pending) clip = true;
            clip_pending = false;
            path = false;
        }
    }
    if (!reached) return std::unexpected(EditError::message(kOperationMissing));
    return out;
}

std::expected<std::vector<std::size_t>, EditError> image_ops(const Document& doc, std::uint64_t page,
                                                             std::span<const std::size_t> selection) {
    std::vector<std::size_t> out;
    // An empty selection succeeds without reading the page, so a page that cannot be read gives no
    // error here.
    if (selection.empty()) return out;
    auto listed = page_images(doc, page);
    if (!listed) return std::unexpected(listed.error());
    for (std::size_t n : selection) {
        // Selection numbers are positions in a listing made afresh from the document. One number
        // past its end refuses the whole request; repeated numbers give repeated indices.
        if (n >= listed->size())
            return std::unexpected(
                EditError::message("a selected image no longer exists; select the objects again"));
        out.push_back((*listed)[n].op_index);
    }
    return out;
}

}  // namespace dovel_edit::images
