/*
 * Turns a page's content operators into line segments and snap targets. geometry_with_limits
 * starts a Walker, whose walk decodes content and hands the bytes to ops, which interprets them in
 * a Run; a Do operator passes through draw_form back into walk one level deeper. Path pieces
 * gather in the Run's scratch Geometry and reach the shared one only when a painting operator
 * commits them. Decode budget, run count, active forms and the truncated flag belong to the whole
 * walk, so nested forms draw on the same bounds. The grid is built last, from the finished lists.
 */
#include "measure/snap.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "content/matrix.h"
#include "content/ops.h"
#include "cos/budget.h"
#include "measure/viewport.h"

namespace dovel_measure::snap {

namespace {

using namespace std::string_view_literals;

using dovel_content::Matrix;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_cos::object::Stream;

struct RefHash {
    // Puts the object number above the low 16 bits, so 5 with generation 1 gives 327681. A clash
    // would only cost time, because the set still compares the references themselves.
    std::size_t operator()(const ObjRef& r) const {
        return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(r.num) << 16) | r.generation);
    }
};

// Keeps NaN, infinities and oversized values out before coordinates are narrowed to float.
bool fits(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; }

// Treats the point as a row vector: with a = d = 2, b = c = 0, e = 10 and f = 20, (3, 4) becomes
// (16, 28).
Point apply(const Matrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

double distance_of(const Point& a, const Point& b) { return std::hypot(a[0] - b[0], a[1] - b[1]); }

// The dictionary a resolved value is, or a stream's dictionary.
const Dict* dict_in(const Object* o) {
    if (!o) return nullptr;
    if (const Dict* d = o->as_dict()) return d;
    if (const Stream* s = o->as_stream()) return &s->dict;
    return nullptr;
}

// The decoded bytes of one stream under the walk's allowance, or nothing.
std::optional<std::vector<std::uint8_t>> decoded(const dovel_cos::document::Document& doc,
                                                 dovel_cos::budget::DecodeBudget& budget, const Stream& stream) {
    auto r = budget.decode_with_damage(doc, stream, budget.remaining);
    if (!r) return std::nullopt;
    return std::move(r->first);
}

// Holds references to the document and the geometry, so both must outlive it.
class Walker {
    using Op = dovel_content::Op;

public:
    Walker(const dovel_cos::document::Document& doc, Geometry& geo)
        : doc_(doc), geo_(geo), budget_(geo.decode_budget, 0) {}

    void walk(const Object& entry, const Dict& resources, const Matrix& matrix, std::uint64_t depth);
    void ops(std::span<const std::uint8_t> bytes, const Dict& resources, const Matrix& matrix, std::uint64_t depth);

private:
    struct Run;
    // Counts the uncommitted path together with the committed geometry, since neither alone shows
    // how close the walk is to its limits. A target counts as three points.
    bool full(const Geometry& scratch) const {
        const std::uint64_t segs = scratch.segments.size() + geo_.segments.size();
        const std::uint64_t targets = scratch.targets.size() + geo_.targets.size();
        return segs >= geo_.max_segments || 3 * targets >= geo_.max_target_points;
    }
    void draw_form(Run& run, const Op& op);

    const dovel_cos::document::Document& doc_;
    Geometry& geo_;
    // Indirect forms on the current drawing chain, not those seen so far: a form may be drawn many
    // times in turn but not inside itself.
    std::unordered_set<ObjRef, RefHash> active_forms_;
    dovel_cos::budget::DecodeBudget budget_;
    std::uint64_t runs_ = 0;
};

// State of one pass over a content buffer. Resources are held by reference, so the caller must
// keep that dictionary alive until the pass ends.
struct Walker::Run {
    Run(const Dict& r, const Matrix& m, std::uint64_t d) : resources(r), start(m), ctm(m), depth(d) {}

    const Dict& resources;
    Matrix start;
    Matrix ctm;
    std::uint64_t depth;
    std::vector<Matrix> saved;
    Point current{0, 0};
    Point subpath{0, 0};
    bool has_current = false;
    bool open = false;
    // Last and first points of subpaths left open. They are kept apart from the segments because a
    // fill closes open subpaths and a plain stroke does not.
    std::vector<std::pair<Point, Point>> pending;
    Geometry scratch;
    bool xobjects_looked_up = false;
    std::shared_ptr<const Object> xobjects;
    bool ended = false;

    // Records the open subpath's closing edge; false when there are too many.
    bool close_pending() {
        // A subpath already back at its start needs no closing edge, which is why nothing is added
        // after h or re.
        if (!open || !has_current || distance_of(current, subpath) <= kMinLength) return true;
        if (pending.size() >= kMaxPendingCloses) return false;
        pending.emplace_back(current, subpath);
        return true;
    }
    // Resets truncated too, so callers must copy that flag to the shared geometry first.
    void clear_path() {
        scratch.segments.clear();
        scratch.targets.clear();
        scratch.truncated = false;
        pending.clear();
        has_current = open = false;
    }
};

void Walker::walk(const Object& entry, const Dict& resources, const Matrix& matrix, std::uint64_t depth) {
    // Page content has depth 0, so forms may nest down to depth 31. Once truncated is set, further
    // walks stop here.
    if (depth > kMaxFormDepth || runs_ >= kMaxRuns || geo_.truncated) {
        geo_.truncated = true;
        return;
    }
    const auto resolved = doc_.resolve(entry);
    if (!resolved) return;
    if (const Stream* s = resolved->as_stream()) {
        if (budget_.remaining == 0) {
            geo_.truncated = true;
            return;
        }
        auto bytes = decoded(doc_, budget_, *s);
        if (bytes) ops(*bytes, resources, matrix, depth);
        return;
    }
    const Array* a = resolved->as_array();
    if (!a) return;
    std::vector<std::uint8_t> buffer;
    // The streams are joined before parsing so that a path, matrix or operand list begun in one
    // carries on into the next. Elements that are not streams or fail to decode are skipped
    // without marking truncation.
    for (const Object& element : *a) {
        const auto item = doc_.resolve(element);
        const Stream* s = item ? item->as_stream() : nullptr;
        if (!s) continue;
        if (budget_.remaining == 0) {
            geo_.truncated = true;
            // Leaves the loop rather than the method, so the bytes gathered so far are still
            // interpreted.
            break;
        }
        auto bytes = decoded(doc_, budget_, *s);
        if (!bytes) continue;
        buffer.insert(buffer.end(), bytes->begin(), bytes->end());
        // Separates tokens across the join: a stream ending in 1 followed by one starting with 0
        // would otherwise read as 10.
        buffer.push_back(' ');
    }
    ops(buffer, resources, matrix, depth);
}

void Walker::draw_form(Run& run, const Op& op) {
    if (op.operands.empty()) return;
    const auto name = op.operands.front().as_name();
    if (!name) return;
    if (!run.xobjects_looked_up) {
        // Set before the lookup so that a missing or unresolvable dictionary is remembered as well
        // and not looked up at every Do.
        run.xobjects_looked_up = true;
        if (const Object* x = run.resources.get("XObject")) run.xobjects = doc_.resolve(*x);
    }
    const Dict* xobjects = dict_in(run.xobjects.get());
    if (!xobjects) return;
    const Object* entry = xobjects->get(*name);
    if (!entry) return;
    const auto ref = entry->as_ref();
    // Breaks reference cycles: a form that draws itself, directly or through another form, is
    // skipped at the inner Do.
    if (ref && active_forms_.contains(*ref)) return;
    const auto form = doc_.resolve(*entry);
    const Stream* stream = form ? form->as_stream() : nullptr;
    if (!stream) return;
    const Object* subtype = stream->dict.get("Subtype");
    const auto subtype_value = subtype ? doc_.resolve(*subtype) : nullptr;
    if (!subtype_value || !subtype_value->is_name("Form")) return;
    // Stays at its default unless the form has a Matrix array of six usable operands.
    Matrix form_matrix;
    if (const Object* m = stream->dict.get("Matrix")) {
        const auto mv = doc_.resolve(*m);
        const Array* arr = mv ? mv->as_array() : nullptr;
        if (arr && arr->size() == 6) {
            if (auto parsed = Matrix::from_operands(std::span<const Object>(arr->data(), arr->size())))
                form_matrix = *parsed;
        }
    }
    // Owns the resolved resources during the nested walk, whose Run keeps only a reference to the
    // dictionary.
    std::shared_ptr<const Object> own_resources;
    if (const Object* r = stream->dict.get("Resources")) own_resources = doc_.resolve(*r);
    const Dict* form_resources = dict_in(own_resources.get());
    // A form without a usable dictionary of its own looks names up in its caller's resources.
    if (!form_resources) form_resources = &run.resources;
    if (ref) active_forms_.insert(*ref);
    // The form's matrix applies first and the caller's current matrix second. The nested pass gets
    // its own Run, so it cannot disturb the caller's path or saved matrices.
    walk(*form, *form_resources, form_matrix.then(run.ctm), run.depth + 1);
    if (geo_.truncated) {
        // Ends the calling loop as well, so truncation inside a form unwinds through every
        // enclosing run.
        run.ended = true;
        return;
    }
    if (ref) active_forms_.erase(*ref);
}

void Walker::ops(std::span<const std::uint8_t> bytes, const Dict& resources, const Matrix& matrix,
                 std::uint64_t depth) {
    runs_ = runs_ == UINT64_MAX ? runs_ : runs_ + 1;
    Run run(resources, matrix, depth);
    // Gives the scratch path the same caps as the shared geometry, so one huge path cannot grow
    // without bound before it is painted.
    run.scratch.max_segments = geo_.max_segments;
    run.scratch.max_target_points = geo_.max_target_points;
    run.scratch.decode_budget = geo_.decode_budget;
    Geometry& path = run.scratch;

    // Moves the finished path into the shared geometry, carries its truncated flag over, then
    // clears it for the next path.
    const auto commit = [&] {
        geo_.segments.insert(geo_.segments.end(), path.segments.begin(), path.segments.end());
        geo_.targets.insert(geo_.targets.end(), path.targets.begin(), path.targets.end());
        geo_.truncated = geo_.truncated || path.truncated;
        run.clear_path();
    };
    const auto edge = [&](const Point& p, const Point& q) { path.edge(p[0], p[1], q[0], q[1]); };
    const auto pending_or_end = [&] {
        if (run.close_pending()) return true;
        geo_.truncated = true;
        return false;
    };
    // Closes the last subpath first, then adds the edges of all those left open. Room is tested
    // per edge because pending may hold millions; on a break the flag reaches the shared geometry
    // through commit.
    const auto fill_closing = [&] {
        if (!pending_or_end()) return false;
        for (const auto& [last, first] : run.pending) {
            if (full(path)) {
                path.truncated = true;
                break;
            }
            edge(last, first);
        }
        return true;
    };
    // Adds one target for the whole curve, so the joints made by flattening do not become
    // endpoints. Its middle is the curve at t = 0.5: controls (0,0), (0,4), (4,4), (4,0) give (2,
    // 3).
    const auto curve = [&](const Point& p0, const Point& p1, const Point& p2, const Point& p3) {
        for (const Point* p : {&p0, &p1, &p2, &p3})
            if (!fits((*p)[0]) || !fits((*p)[1])) return;
        const std::size_t before = path.segments.size();
        path.curve(p0, p1, p2, p3, 0);
        if (path.segments.size() > before)
            path.target(p0, p3, (p0[0] + 3 * p1[0] + 3 * p2[0] + p3[0]) / 8, (p0[1] + 3 * p1[1] + 3 * p2[1] + p3[1]) / 8);
        // Must come last: p0, and for v also p1, refers to run.current itself, so moving it
        // earlier would change the coordinates still being read.
        run.current = p3;
    };

    dovel_content::Ops reader(bytes);
    Op op;
    while (!run.ended && reader.next_into(op)) {
        // Returning here drops the path under construction, as it was never painted.
        if (full(path)) {
            geo_.truncated = true;
            return;
        }
        const std::string_view o = op.operator_;
        const Matrix& t = run.ctm;
        if (o == "q"sv) {
            if (run.saved.size() >= kMaxSavedStates) {
                geo_.truncated = true;
                return;
            }
            // Only the matrix is saved, as no other graphics state affects the geometry collected
            // here.
            run.saved.push_back(run.ctm);
        } else if (o == "Q"sv) {
            if (run.saved.empty()) {
                // An unmatched Q falls back to the matrix the run began with, so a form cannot
                // undo its caller's transform.
                run.ctm = run.start;
            } else {
                run.ctm = run.saved.back();
                run.saved.pop_back();
            }
        } else if (o == "cm"sv) {
            // The new matrix applies before the current one: under a scale of 2, a shift of 10
            // takes x = 1 to 11 and then to 22.
            if (auto m = Matrix::from_operands(op.operands)) run.ctm = m->then(run.ctm);
        } else if (o == "m"sv) {
            const auto n = op.nums<2>();
            if (!n) continue;
            // Must run before subpath and current are overwritten, or the previous subpath's
            // closing edge would be lost.
            if (!pending_or_end()) return;
            run.subpath = run.current = apply(t, (*n)[0], (*n)[1]);
            run.has_current = run.open = true;
        } else if (o == "l"sv) {
            const auto n = op.nums<2>();
            if (!n || !run.has_current) continue;
            const Point to = apply(t, (*n)[0], (*n)[1]);
            edge(run.current, to);
            // Moves even when the edge was refused, for example as too short, so the next piece
            // starts where the content says.
            run.current = to;
        } else if (o == "c"sv) {
            const auto n = op.nums<6>();
            if (!n || !run.has_current) continue;
            curve(run.current, apply(t, (*n)[0], (*n)[1]), apply(t, (*n)[2], (*n)[3]), apply(t, (*n)[4], (*n)[5]));
        } else if (o == "v"sv) {
            const auto n = op.nums<4>();
            if (!n || !run.has_current) continue;
            const Point p3 = apply(t, (*n)[2], (*n)[3]);
            // The current point serves as the first control point here; for y the end point serves
            // as the second.
            curve(run.current, run.current, apply(t, (*n)[0], (*n)[1]), p3);
        } else if (o == "y"sv) {
            const auto n = op.nums<4>();
            if (!n || !run.has_current) continue;
            const Point p3 = apply(t, (*n)[2], (*n)[3]);
            curve(run.current, apply(t, (*n)[0], (*n)[1]), p3, p3);
        } else if (o == "h"sv) {
            if (run.open && run.has_current) {
                edge(run.current, run.subpath);
                run.current = run.subpath;
            }
        } else if (o == "re"sv) {
            const auto n = op.nums<4>();
            if (!n) continue;
            if (!pending_or_end()) return;
            const auto [x, y, w, h] = *n;
            // Each corner is transformed separately, so a rotated or skewed matrix still gives the
            // right outline. Under the identity, 10 20 30 40 yields (10,20), (40,20), (40,60) and
            // (10,60).
            const Point p0 = apply(t, x, y), p1 = apply(t, x + w, y), p2 = apply(t, x + w, y + h),
                        p3 = apply(t, x, y + h);
            edge(p0, p1);
            edge(p1, p2);
            edge(p2, p3);
            edge(p3, p0);
            run.subpath = run.current = p0;
            run.has_current = run.open = true;
        } else if (o == "f"sv || o == "F"sv || o == "f*"sv || o == "B"sv || o == "B*"sv || o == "b"sv || o == "b*"sv) {
            if (!fill_closing()) return;
            commit();
        } else if (o == "s"sv) {
            // Closes just the last subpath. Earlier open ones stay open under a stroke, and commit
            // discards their pending edges.
            if (run.open && run.has_current) edge(run.current, run.subpath);
            commit();
        } else if (o == "S"sv) {
            commit();
        } else if (o == "n"sv) {
            // The path ends unpainted, so its pieces are dropped, but a limit it ran into is still
            // reported.
            geo_.truncated = geo_.truncated || path.truncated;
            run.clear_path();
        } else if (o == "Do"sv) {
            draw_form(run, op);
        }
    }
}

}  // namespace

std::string_view kind_name(SnapKind kind) {
    switch (kind) {
        case SnapKind::Endpoint: return "endpoint";
        case SnapKind::Midpoint: return "midpoint";
        case SnapKind::Intersection: return "intersection";
        case SnapKind::Path: return "path";
    }
    // Reached only for a value outside the enumerators.
    return "endpoint";
}

bool Geometry::segment(double x1, double y1, double x2, double y2) {
    // Only lack of room marks truncation; unusable coordinates and tiny lengths just return false.
    if (segments.size() >= max_segments) {
        truncated = true;
        return false;
    }
    if (!fits(x1) || !fits(y1) || !fits(x2) || !fits(y2)) return false;
    if (std::hypot(x2 - x1, y2 - y1) <= kMinLength) return false;
    segments.push_back({static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2)});
    return true;
}

void Geometry::edge(double x1, double y1, double x2, double y2) {
    if (segment(x1, y1, x2, y2)) target({x1, y1}, {x2, y2}, (x1 + x2) / 2, (y1 + y2) / 2);
}

void Geometry::target(const Point& a, const Point& b, double tx, double ty) {
    // Tests the total after adding: with a limit of 24,000,000 points, target 8,000,000 fits and
    // the next is refused.
    if (3 * (static_cast<std::uint64_t>(targets.size()) + 1) > max_target_points) {
        truncated = true;
        return;
    }
    targets.push_back({static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(b[0]),
                       static_cast<float>(b[1]), static_cast<float>(tx), static_cast<float>(ty)});
}

void Geometry::curve(const Point& p0, const Point& p1, const Point& p2, const Point& p3, int depth) {
    if (segments.size() >= max_segments) {
        truncated = true;
        return;
    }
    // Depths 0 to 11 may split, so the deepest pieces are at depth 12 and number at most 2^12 =
    // 4096.
    if (depth > kMaxCurveDepth) {
        segment(p0[0], p0[1], p3[0], p3[1]);
        return;
    }
    const double cx = p3[0] - p0[0], cy = p3[1] - p0[1];
    const double len2 = cx * cx + cy * cy;
    const auto off_chord = [&](const Point& p) {
        // With the ends almost together, as in a loop, the chord has no usable direction and the
        // division below would fail, so distance from the start is used.
        if (len2 < 1e-18) return distance_of(p, p0);
        // Clamping measures to the chord itself, not its endless line. For a chord from (0,0) to
        // (10,0), a control at (13,0) is 3 away, so the curve is split although all points are in
        // line.
        const double t = std::clamp(((p[0] - p0[0]) * cx + (p[1] - p0[1]) * cy) / len2, 0.0, 1.0);
        return distance_of(p, {p0[0] + t * cx, p0[1] + t * cy});
    };
    // A cubic stays within the hull of its control points, so the chord is then no further than
    // kFlatness from the curve.
    if (std::max(off_chord(p1), off_chord(p2)) <= kFlatness) {
        segment(p0[0], p0[1], p3[0], p3[1]);
        return;
    }
    const auto mid = [](const Point& a, const Point& b) { return Point{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2}; };
    // Repeated midpoints split the cubic at t = 0.5. Both halves share m exactly, so the pieces
    // join without a gap, and taking the first half first keeps them in drawing order.
    const Point p01 = mid(p0, p1), p12 = mid(p1, p2), p23 = mid(p2, p3);
    const Point p012 = mid(p01, p12), p123 = mid(p12, p23);
    const Point m = mid(p012, p123);
    curve(p0, p01, p012, m, depth + 1);
    curve(m, p123, p23, p3, depth + 1);
}

std::expected<Geometry, MeasureError> geometry_with_limits(const dovel_cos::document::Document& doc,
                                                           std::uint64_t page_index, GeometryLimits limits) {
    auto p = page(doc, page_index);
    if (!p) return std::unexpected(p.error());
    Geometry geo;
    // Caps the caller's limits too, because the grid stores indices in 32 bits.
    geo.max_segments = std::min(limits.max_segments, kMaxCount);
    geo.max_target_points = std::min(limits.max_target_points, kMaxCount);
    geo.decode_budget = limits.decode_budget;
    std::shared_ptr<const Object> resources;
    if (const Object* r = p->dict.get("Resources")) resources = doc.resolve(*r);
    // Stands in for missing resources and must outlive the walk, which refers to it.
    const Dict empty;
    const Dict* res = dict_in(resources.get());
    if (const Object* contents = p->dict.get("Contents")) {
        Walker walker(doc, geo);
        walker.walk(*contents, res ? *res : empty, Matrix{}, 0);
    }
    // Has to follow the walk, since it files the final lists. A page without Contents still
    // reaches this and returns an empty geometry, not an error.
    geo.build_grid();
    return geo;
}

std::expected<Geometry, MeasureError> geometry(const dovel_cos::document::Document& doc, std::uint64_t page_index) {
    return geometry_with_limits(doc, page_index, GeometryLimits{});
}

}  // namespace dovel_measure::snap
