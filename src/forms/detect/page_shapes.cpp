// Reading a page's drawing down to boxes and rules: a small interpreter of
// the path and matrix operators, with the polygon test that tells drawn
// rectangle outlines from other paths.
#include "forms/detect/page_shapes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "content/matrix.h"
#include "content/ops.h"
#include "cos/budget.h"
#include "cos/document/document.h"
#include "model/document_source.h"

namespace dovel_forms::detect {

// Ends the current subpath and leaves a fresh one in its place. A subpath is kept only if it can
// still yield something: level segments, or a regular outline with at least the four points a
// rectangle needs. A lone move, for example, is dropped here.
void DetectionPath::finish(std::vector<DetectionPath>& done) {
    DetectionPath out = std::move(*this);
    *this = DetectionPath{};
    if (!out.segments.empty() || (!out.irregular && out.points.size() >= 4))
        done.push_back(std::move(out));
}

namespace {

using dovel_content::Matrix;

constexpr double kShapeEps = kPolygonEpsilon;

Point shape_map(const Matrix& m, double x, double y) {
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// Accepts a and b in either order, because a path may run in both directions along an axis.
bool shape_between(double v, double a, double b) {
    return v >= std::min(a, b) - kShapeEps && v <= std::max(a, b) + kShapeEps;
}

// Whether the subpath is an axis-aligned rectangle outline; its box then.
std::optional<Box> polygon_box(const DetectionPath& path, bool fill) {
    // Works on a copy, since points are erased below while the caller still holds the path.
    std::vector<Point> pts = path.points;
    bool repeated = false;
    // An outline may return to its start with an explicit line. That duplicate has to go, or a
    // rectangle drawn as five points would show a zero-length edge and fail the edge test.
    if (pts.size() >= 2 && std::abs(pts.front()[0] - pts.back()[0]) < kShapeEps &&
        std::abs(pts.front()[1] - pts.back()[1]) < kShapeEps) {
        pts.pop_back();
        repeated = true;
    }
    // A fill closes an open subpath implicitly, but a stroke does not: three stroked sides with no
    // closing operator and no return to the start are not an outline.
    if (!path.closed && !fill && !repeated) return std::nullopt;
    bool removed = true;
    // Drops points lying in the middle of a straight side. With (0,0), (5,0), (10,0), (10,4),
    // (0,4), the point (5,0) goes and four corners remain, giving the box {0, 0, 10, 4}. The
    // between test keeps a point where the path doubles back on itself.
    while (removed && pts.size() >= 5) {
        removed = false;
        const std::size_t n = pts.size();
        for (std::size_t i = 0; i < n; ++i) {
            const Point& p = pts[(i + n - 1) % n];
            const Point& c = pts[i];
            const Point& q = pts[(i + 1) % n];
            const bool horizontal = std::abs(p[1] - c[1]) < kShapeEps &&
                                    std::abs(q[1] - c[1]) < kShapeEps &&
                                    shape_between(c[0], p[0], q[0]);
            const bool vertical = std::abs(p[0] - c[0]) < kShapeEps &&
                                  std::abs(q[0] - c[0]) < kShapeEps &&
                                  shape_between(c[1], p[1], q[1]);
            if (horizontal || vertical) {
                pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
                // The erase shifts the indexes and gives the neighbours new neighbours, so the
                // scan starts over. Each pass removes one point, which guarantees an end.
                break;
            }
        }
    }
    if (pts.size() != 4) return std::nullopt;
    int kinds[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const Point& a = pts[i];
        const Point& b = pts[(i + 1) % 4];
        const bool flat_y = std::abs(b[1] - a[1]) < kShapeEps;
        const bool flat_x = std::abs(b[0] - a[0]) < kShapeEps;
        // Equal flags mean either a slanted edge (both false) or one of no length (both true);
        // neither can be a rectangle's side.
        if (flat_y == flat_x) return std::nullopt;
        kinds[i] = flat_y ? 0 : 1;
    }
    // Sides must alternate between level and upright. Four corners joined this way can only be an
    // axis-aligned rectangle.
    for (std::size_t i = 0; i < 4; ++i)
        if (kinds[i] == kinds[(i + 1) % 4]) return std::nullopt;
    Box box{pts[0][0], pts[0][1], pts[0][0], pts[0][1]};
    for (const Point& p : pts) {
        box[0] = std::min(box[0], p[0]);
        box[1] = std::min(box[1], p[1]);
        box[2] = std::max(box[2], p[0]);
        box[3] = std::max(box[3], p[1]);
    }
    return box;
}

// Feeds on one operator at a time. Path operators build path_, finished subpaths wait in done_ and
// `re` boxes in pending_, and nothing reaches shapes until a painting operator runs, so a path
// that is never painted leaves no trace.
class ShapeReader {
public:
    Shapes shapes;

    void run(const dovel_content::Op& op) {
        const std::string_view o = op.operator_;
        if (o.empty() || o.size() > 2) return;
        switch (o[0]) {
            case 'q': if (o.size() == 1) save(); return;
            case 'Q': if (o.size() == 1) restore(); return;
            case 'c':
                if (o == "cm") return concat(op);
                if (o == "c") {
                    // Curves are not traced, only their end point is, so that a line drawn after
                    // one starts in the right place. The subpath can no longer be a rectangle but
                    // may still contribute level segments.
                    path_.irregular = true;
                    if (auto n = op.nums<6>()) move_to(shape_map(ctm_, (*n)[4], (*n)[5]));
                }
                return;
            case 'm': if (o.size() == 1) start(op); return;
            case 'l': if (o.size() == 1) line(op); return;
            case 'v':
            case 'y':
                if (o.size() == 1) {
                    path_.irregular = true;
                    if (auto n = op.nums<4>()) move_to(shape_map(ctm_, (*n)[2], (*n)[3]));
                }
                return;
            case 'h':
                if (o.size() == 1) {
                    path_.closed = true;
                    // Closing returns the current point to the start of the subpath, from which a
                    // following line continues.
                    if (!path_.points.empty()) move_to(path_.points.front());
                }
                return;
            case 'r': if (o == "re") rect(op); return;
            case 'n': if (o.size() == 1) discard(); return;
            case 'S':
            // `F` is a fill like `f`; `S` strokes without closing, which matters to polygon_box.
            case 'F': if (o.size() == 1) paint(o[0] != 'S'); return;
            case 'f':
            case 'B': if (o.size() == 1 || o[1] == '*') paint(true); return;
            case 's':
                if (o.size() == 1) {
                    path_.closed = true;
                    paint(false);
                }
                return;
            case 'b':
                if (o.size() == 1 || o[1] == '*') {
                    path_.closed = true;
                    paint(true);
                }
                return;
            default: return;
        }
    }

private:
    void move_to(Point p) {
        current_ = p;
        has_current_ = true;
    }

    void save() {
        // Saves beyond kShapeStackDepth are counted instead of stored, so hostile or broken
        // nesting cannot grow the stack while later restores still pair up.
        if (stack_.size() < kShapeStackDepth && overflow_ == 0) {
            stack_.push_back(ctm_);
            return;
        }
        // Matrix in force at the first uncounted-for save; it is put back when the count returns
        // to zero.
        if (overflow_ == 0) overflow_matrix_ = ctm_;
        // Stops at the maximum rather than wrapping to zero, which would read as no overflow.
        if (overflow_ != std::numeric_limits<std::size_t>::max()) ++overflow_;
    }

    void restore() {
        if (overflow_ > 0) {
            --overflow_;
            if (overflow_ == 0) {
                ctm_ = overflow_matrix_;
                lowest_cm_ = std::numeric_limits<std::size_t>::max();
                unknown_ = false;
            } else if (overflow_ < lowest_cm_) {
                unknown_ = true;
            }
            return;
        }
        // A restore with nothing saved leaves the matrix as it is.
        if (!stack_.empty()) {
            ctm_ = stack_.back();
            stack_.pop_back();
        }
    }

    void concat(const dovel_content::Op& op) {
        auto n = op.nums<6>();
        if (!n) return;
        const Matrix m{(*n)[0], (*n)[1], (*n)[2], (*n)[3], (*n)[4], (*n)[5]};
        // The new matrix applies first and the existing one after it, so coordinates pass from the
        // innermost space outwards.
        ctm_ = m.then(ctm_);
        if (overflow_ > 0) lowest_cm_ = std::min(lowest_cm_, overflow_);
    }

    void start(const dovel_content::Op& op) {
        path_.finish(done_);
        auto n = op.nums<2>();
        if (!n) {
            // Without a start point the lines that follow have nothing to begin from, and line()
            // ignores them.
            has_current_ = false;
            return;
        }
        const Point p = shape_map(ctm_, (*n)[0], (*n)[1]);
        move_to(p);
        path_.points.push_back(p);
    }

    void line(const dovel_content::Op& op) {
        auto n = op.nums<2>();
        if (!n || !has_current_) return;
        // A line after a close goes beyond the outline already completed, so the points no longer
        // describe one polygon.
        if (path_.closed) path_.irregular = true;
        const Point p = shape_map(ctm_, (*n)[0], (*n)[1]);
        if (!path_.irregular) {
            // Caps the points held for a subpath. Past the cap it stops being a rectangle
            // candidate, but its level segments are still collected.
            if (path_.points.size() >= kPathPoints) {
                path_.irregular = true;
            } else {
                if (path_.points.empty()) path_.points.push_back(current_);
                path_.points.push_back(p);
            }
        }
        // Keeps nearly level strokes as rules, stored left to right at the starting height: a line
        // from (50, 100) to (20, 100.3) becomes {20, 100, 50, 100}. Upright and very short lines
        // are skipped.
        if (std::abs(current_[1] - p[1]) < 0.5 && std::abs(current_[0] - p[0]) > 1)
            path_.segments.push_back(
                {std::min(current_[0], p[0]), current_[1], std::max(current_[0], p[0]), current_[1]});
        current_ = p;
    }

    void rect(const dovel_content::Op& op) {
        path_.finish(done_);
        auto n = op.nums<4>();
        if (!n) return;
        const auto [x, y, w, h] = *n;
        // Width and height may be negative, so the corners are ordered first.
        const double x0 = std::min(x, x + w), x1 = std::max(x, x + w);
        const double y0 = std::min(y, y + h), y1 = std::max(y, y + h);
        // Corners without one usable coordinate along an axis (all NaN
        // after the matrix) bound nothing.
        const Box box = ctm_.bbox(x0, y0, x1, y1);
        if (box[0] <= box[2] && box[1] <= box[3]) pending_.push_back(box);
        // The box is already pending, so this subpath must not be tested as a polygon too. Its one
        // point serves a later close or line.
        path_.irregular = true;
        const Point p = shape_map(ctm_, x, y);
        path_.points.push_back(p);
        move_to(p);
    }

    // Drops the path without output, for `n` and for painting under an unknown matrix. The matrix
    // and its stack are untouched.
    void discard() {
        pending_.clear();
        done_.clear();
        path_ = DetectionPath{};
        has_current_ = false;
    }

    void paint(bool fill) {
        if (unknown_) return discard();
        path_.finish(done_);
        std::vector<Rule> kept;
        for (const DetectionPath& p : done_) {
            bool finite = true;
            for (const Point& pt : p.points)
                if (!std::isfinite(pt[0]) || !std::isfinite(pt[1])) finite = false;
            // Non-finite points rule out the polygon test, but segments gathered from the subpath
            // are still kept.
            if (!p.irregular && finite) {
                if (auto box = polygon_box(p, fill)) {
                    pending_.push_back(*box);
                    // Skips the segments of a recognised rectangle, so its top and bottom edges
                    // are not reported again as rules.
                    continue;
                }
            }
            kept.insert(kept.end(), p.segments.begin(), p.segments.end());
        }
        done_.clear();
        for (const Box& r : pending_) {
            // A flat box is a rule drawn as a thin rectangle: {20, 100, 120, 101} becomes a rule
            // from 20 to 120 at height 100.5.
            if (r[3] - r[1] < 1.5 && r[2] - r[0] > 1) {
                const double mid = (r[1] + r[3]) / 2;
                shapes.rules.push_back({r[0], mid, r[2], mid});
            } else {
                shapes.boxes.push_back(r);
            }
        }
        pending_.clear();
        shapes.rules.insert(shapes.rules.end(), kept.begin(), kept.end());
        has_current_ = false;
    }

    Matrix ctm_;
    std::vector<Matrix> stack_;
    std::size_t overflow_ = 0;
    Matrix overflow_matrix_;
    std::size_t lowest_cm_ = std::numeric_limits<std::size_t>::max();
    bool unknown_ = false;
    // Held after mapping, so a matrix change in the middle of a path does not move it.
    Point current_{0, 0};
    bool has_current_ = false;
    DetectionPath path_;
    std::vector<DetectionPath> done_;
    std::vector<Box> pending_;
};

}  // namespace

Shapes content_shapes(const std::uint8_t* data, std::size_t size) {
    ShapeReader reader;
    dovel_content::Ops ops(dovel_content::ByteView(data, size));
    while (auto op = ops.next()) reader.run(*op);
    // The move is explicit because a member of a local object is not moved automatically on
    // return.
    return std::move(reader.shapes);
}

// A missing page or any exception gives empty shapes, which callers cannot tell from a page
// without drawing.
Shapes page_shapes(const dovel_cos::document::Document& doc, std::size_t page) {
    try {
        auto found = dovel_model::page_at(doc, page);
        if (!found) return {};
        return page_shapes(doc, *found);
    } catch (...) {
        return {};
    }
}

Shapes page_shapes(const dovel_cos::document::Document& doc, const dovel_model::Page& page) {
    try {
        const dovel_cos::object::Object* contents = page.dict.get("Contents");
        if (!contents) return {};
        auto resolved = doc.resolve(*contents);
        if (!resolved) return {};
        std::vector<dovel_cos::object::Object> items;
        if (resolved->as_stream()) {
            items.push_back(*contents);
        } else if (const auto* array = resolved->as_array()) {
            items.assign(array->begin(), array->end());
        } else {
            return {};
        }
        // One budget is shared by all the content streams of the page rather than renewed for
        // each.
        dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
        std::vector<std::uint8_t> joined;
        for (const auto& item : items) {
            auto target = doc.resolve(item);
            const auto* stream = target ? target->as_stream() : nullptr;
            // An item that does not resolve to a stream, or fails to decode, is skipped and the
            // rest are still read.
            if (!stream) continue;
            auto decoded = budget.charge(*stream, dovel_cos::budget::kUnbounded,
                                         [](const dovel_cos::object::Stream& s, std::uint64_t limit) {
                                             return s.decoded_within_counted(limit);
                                         });
            if (!decoded) continue;
            const auto& bytes = decoded->first;
            if (joined.empty()) {
                joined = std::move(decoded->first);
            } else {
                joined.insert(joined.end(), bytes.begin(), bytes.end());
            }
            // The streams are read as one, so graphics state and open paths carry across them. The
            // space keeps the last token of one from fusing with the first of the next, as `1` and
            // `0` would into `10`.
            joined.push_back(' ');
        }
        return content_shapes(joined.data(), joined.size());
    } catch (...) {
        return {};
    }
}

}  // namespace dovel_forms::detect
