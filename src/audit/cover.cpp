/*
 * Turns drawing operators into cover records. page_covers sets up one Walker and starts walk_ops
 * on the page. walk_ops keeps the graphics state and the current path, and hands a Do to
 * walk_xobject, which runs walk_ops again on the Form's decoded bytes. The path helpers map
 * coordinates to page space as they arrive, so fill only has to judge the finished shape. The
 * Walker's list, operation count and budget are shared by all levels, while state, save stack and
 * path belong to a single level. A shape the helpers can't follow becomes Kind::Other, which
 * yields no cover.
 */
#include "audit/cover.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "audit/audit.h"
#include "cos/document/document.h"

namespace dovel_audit::cover {

namespace {

using dovel_content::Op;
using dovel_cos::document::Document;
using dovel_cos::object::Object;
using dovel_cos::document::SharedObject;
using Kind = PathState::Kind;

// A resolved value held alive with the dictionary it is or carries.
struct Held {
    // Owns the value that dict points into, so a Held must stay in scope for as long as its dict
    // is used.
    SharedObject object;
    const Dict* dict = nullptr;
};

// A value that resolves to nothing, or to neither a dictionary nor a stream, leaves dict null, so
// callers need to test dict alone.
Held held_dict(const Document& doc, const Object& value) {
    Held h{doc.resolve(value), nullptr};
    if (!h.object) return h;
    if (const Dict* d = h.object->as_dict()) h.dict = d;
    else if (const auto* s = h.object->as_stream()) h.dict = &s->dict;
    return h;
}

Held held_entry(const Document& doc, const Dict& dict, std::string_view key) {
    const auto at = dict.position(key);
    if (!at) return {};
    return held_dict(doc, dict.iter()[*at].second);
}

std::optional<double> finite_number(const Object& o) {
    // The kind test has to come first, because the result of as_f64 is dereferenced without a
    // further check.
    if (o.kind() != Object::Kind::Integer && o.kind() != Object::Kind::Real) return std::nullopt;
    const double v = *o.as_f64();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// The last N operands as finite numbers.
template <std::size_t N>
std::optional<std::array<double, N>> last_finite(const Op& op) {
    auto v = op.nums<N>();
    if (!v) return std::nullopt;
    // One infinite or NaN operand rejects the whole set, so a caller never applies part of a
    // colour or a point.
    for (double x : *v)
        if (!std::isfinite(x)) return std::nullopt;
    return v;
}

double unit(double v) { return std::clamp(v, 0.0, 1.0); }

std::array<double, 2> map_point(const Matrix& m, double x, double y) {
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

std::optional<std::string_view> first_name(const Op& op) {
    if (op.operands.empty()) return std::nullopt;
    return op.operands.front().as_name();
}

void rect_path(PathState& path, const Op& op, const Matrix& ctm) {
    auto v = last_finite<4>(op);
    // A successful re replaces whatever path was there, while a flat or unreadable one leaves
    // Other, so an earlier rectangle can't be recorded in its place.
    if (!v || (*v)[2] == 0 || (*v)[3] == 0) {
        path.kind = Kind::Other;
        return;
    }
    const auto [x, y, w, h] = *v;
    // Width and height may be negative, so the corners are sorted first: 110 10 -100 50 gives x
    // from 10 to 110 and y from 10 to 60.
    const Rect box = ctm.bbox(std::min(x, x + w), std::min(y, y + h), std::max(x, x + w),
                              std::max(y, y + h));
    // This is tested after mapping, because a matrix can flatten a rectangle that had a size. A
    // NaN edge fails the comparison too.
    if (box[2] > box[0] && box[3] > box[1]) {
        path = PathState{};
        path.kind = Kind::Rect;
        path.rect = box;
    } else {
        path.kind = Kind::Other;
    }
}

void move_path(PathState& path, const Op& op, const Matrix& ctm) {
    auto v = last_finite<2>(op);
    // PathState has room for one shape, so a second m, or an m after re, gives up on the path.
    if (!v || path.kind != Kind::None) {
        path.kind = Kind::Other;
        return;
    }
    path = PathState{};
    path.kind = Kind::Poly;
    path.points[0] = map_point(ctm, (*v)[0], (*v)[1]);
    path.count = 1;
}

void line_path(PathState& path, const Op& op, const Matrix& ctm) {
    auto v = last_finite<2>(op);
    // Five points are enough for a rectangle whose last point repeats the first. A sixth point, or
    // a line after h, makes the path Other, which also keeps count inside the array.
    if (!v || path.kind != Kind::Poly || path.closed || path.count >= kMaxPolyPoints) {
        path.kind = Kind::Other;
        return;
    }
    path.points[path.count++] = map_point(ctm, (*v)[0], (*v)[1]);
}

void close_path(PathState& path) {
    // A rectangle from re is already closed, so h leaves it alone. An h with no path started gives
    // Other.
    if (path.kind == Kind::Poly) path.closed = true;
    else if (path.kind != Kind::Rect) path.kind = Kind::Other;
}

bool near(double a, double b) { return std::fabs(a - b) <= kTolerance; }

// The box of a four- or five-point axis-aligned rectangle polygon.
std::optional<Rect> poly_box(const PathState& path) {
    const auto& p = path.points;
    // A fifth point is accepted only as a return to the first, which lets the code below look at
    // four corners alone. With four points the closed flag isn't needed, because filling closes an
    // open path.
    if (path.count == 5) {
        if (!near(p[4][0], p[0][0]) || !near(p[4][1], p[0][1])) return std::nullopt;
    } else if (path.count != 4) {
        return std::nullopt;
    }
    // The two tests cover both ways round: `first` has a horizontal opening edge, as in (10,10)
    // (110,10) (110,60) (10,60), and `second` a vertical one. A diamond fails both.
    const bool first = near(p[0][1], p[1][1]) && near(p[1][0], p[2][0]) && near(p[2][1], p[3][1]) &&
                       near(p[3][0], p[0][0]);
    const bool second = near(p[0][0], p[1][0]) && near(p[1][1], p[2][1]) && near(p[2][0], p[3][0]) &&
                        near(p[3][1], p[0][1]);
    if (!first && !second) return std::nullopt;
    Rect box{p[0][0], p[0][1], p[0][0], p[0][1]};
    for (std::size_t i = 1; i < 4; ++i) {
        box[0] = std::min(box[0], p[i][0]);
        box[1] = std::min(box[1], p[i][1]);
        box[2] = std::max(box[2], p[i][0]);
        box[3] = std::max(box[3], p[i][1]);
    }
    // Four points lying on one spot or one line can pass the edge tests, so a side no longer than
    // the tolerance is turned away here.
    if (!(box[2] - box[0] > kTolerance) || !(box[3] - box[1] > kTolerance)) return std::nullopt;
    return box;
}

void fill(std::vector<ContentCover>& found, const PathState& path, const Gs& gs, Position at) {
    // Opacity is clamped to 0..1 when it is read, so exactly 1 passes here and 0.5 records
    // nothing.
    if (!(gs.fill_alpha >= 1.0)) return;
    std::optional<Rect> box;
    if (path.kind == Kind::Rect) box = path.rect;
    else if (path.kind == Kind::Poly) box = poly_box(path);
    if (box) found.push_back(ContentCover{*box, at.stream, at.op, gs.fill});
}

// Each step that finds nothing usable answers 1.0, and walk_ops stores the answer, so a 0.5 set by
// an earlier gs is overwritten. The Held locals keep each dictionary alive while the next lookup
// reads it.
double ext_alpha(const Document& doc, const Dict& resources, std::string_view name) {
    const Held states = held_entry(doc, resources, "ExtGState");
    if (!states.dict) return 1.0;
    const Held state = held_entry(doc, *states.dict, name);
    if (!state.dict) return 1.0;
    const auto at = state.dict->position("ca");
    if (!at) return 1.0;
    const SharedObject ca = doc.resolve(state.dict->iter()[*at].second);
    if (!ca) return 1.0;
    const auto v = finite_number(*ca);
    return v ? unit(*v) : 1.0;
}

// Reads the Form's matrix and falls back to a default Matrix as a whole; it never returns a partly
// filled one.
Matrix form_matrix(const Document& doc, const Dict& form) {
    const auto at = form.position("Matrix");
    if (!at) return {};
    const SharedObject value = doc.resolve(form.iter()[*at].second);
    const auto* array = value ? value->as_array() : nullptr;
    if (!array) return {};
    std::vector<double> numbers;
    for (const Object& element : *array) {
        const SharedObject e = doc.resolve(element);
        // Elements that aren't numbers are skipped and not counted, so [1 0 0 1 /X 100 0] still
        // gives six numbers.
        if (!e || (e->kind() != Object::Kind::Integer && e->kind() != Object::Kind::Real)) continue;
        const double v = *e->as_f64();
        if (!std::isfinite(v)) return {};
        numbers.push_back(v);
        // Stops at the seventh number, so a very long array isn't read to its end.
        if (numbers.size() > 6) return {};
    }
    if (numbers.size() != 6) return {};
    return Matrix{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

}  // namespace

std::expected<void, AuditError> Walker::walk_ops(dovel_content::Ops ops, Gs gs, std::vector<Gs> stack,
                                                 const Dict& resources, unsigned depth,
                                                 std::optional<Position> outer) {
    // The path is local to the level, so a Form can't continue or finish its caller's path.
    PathState path;
    std::size_t index = 0;
    while (auto next = ops.next()) {
        const Op& op = *next;
        // The counter is a Walker member, so Forms add to the same total, and a Form drawn twice
        // is counted twice. Exactly kMaxOps operations pass; the next one ends the walk with an
        // error.
        if (++op_count > kMaxOps) return std::unexpected(AuditError(AuditError::OperatorBound{}));
        // The index runs on across the page's joined streams and doesn't restart at each one. It
        // also counts operations that are passed over.
        const Position at = outer ? *outer : Position{pieces.piece_of(op.start), index};
        ++index;
        const std::string_view name = op.operator_;
        if (name.empty()) continue;
        switch (name[0]) {
            case 'q':
                if (name == "q") stack.push_back(gs);
                break;
            case 'Q':
                // A Q with nothing saved is ignored, which leaves the current state as it was.
                if (name == "Q" && !stack.empty()) {
                    gs = stack.back();
                    stack.pop_back();
                }
                break;
            case 'c':
                if (name == "cm") {
                    const auto m = Matrix::from_operands(op.operands);
                    if (!m || !std::isfinite(m->a) || !std::isfinite(m->b) || !std::isfinite(m->c) ||
                        !std::isfinite(m->d) || !std::isfinite(m->e) || !std::isfinite(m->f))
                        break;
                    // Earlier points were mapped with the old matrix, so a real change during a
                    // path makes it Other. An identity cm, 1 0 0 1 0 0, compares equal and keeps
                    // the path.
                    const Matrix before = gs.ctm;
                    gs.ctm = m->then(gs.ctm);
                    // A NaN product differs from what it replaced, too.
                    if (path.kind != Kind::None && !(gs.ctm == before)) path.kind = Kind::Other;
                } else if (name == "c") {
                    path.kind = Kind::Other;
                }
                break;
            case 'g':
                if (name == "g") {
                    if (op.operands.empty()) break;
                    if (const auto v = finite_number(op.operands.front())) gs.fill = {unit(*v), unit(*v), unit(*v)};
                } else if (name == "gs") {
                    if (const auto n = first_name(op)) gs.fill_alpha = ext_alpha(document, resources, *n);
                }
                break;
            case 'r':
                if (name == "rg") {
                    if (const auto v = last_finite<3>(op)) gs.fill = {unit((*v)[0]), unit((*v)[1]), unit((*v)[2])};
                } else if (name == "re") {
                    rect_path(path, op, gs.ctm);
                }
                break;
            case 'k':
                if (name == "k")
                    if (const auto v = last_finite<4>(op)) {
                        // Each channel is its ink's complement scaled by the complement of black:
                        // 1 0 0 0 gives (0, 1, 1), and 0 0 0 1 gives (0, 0, 0).
                        const double c = unit((*v)[0]), m = unit((*v)[1]), y = unit((*v)[2]), k = unit((*v)[3]);
                        gs.fill = {(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k)};
                    }
                break;
            case 'm':
                if (name == "m") move_path(path, op, gs.ctm);
                break;
            case 'l':
                if (name == "l") line_path(path, op, gs.ctm);
                break;
            case 'h':
                if (name == "h") close_path(path);
                break;
            case 'v':
            case 'y':
                if (name.size() == 1) path.kind = Kind::Other;
                break;
            case 'W':
                // A path marked for clipping is no longer a candidate, even if a fill operator
                // follows it.
                if (name == "W" || name == "W*") path.kind = Kind::Other;
                break;
            case 'f':
            case 'F':
            case 'B':
            case 'b':
                if (name == "f" || name == "F" || name == "f*" || name == "B" || name == "B*" || name == "b" ||
                    name == "b*") {
                    // The cover must be taken before the reset on the next line, since painting
                    // ends the path.
                    fill(found, path, gs, at);
                    path = PathState{};
                }
                break;
            case 'S':
            case 's':
            case 'n':
                if (name.size() == 1) path = PathState{};
                break;
            case 'D':
                if (name == "Do") {
                    if (const auto n = first_name(op)) {
                        // The state goes in by const reference and is copied there, so colour or
                        // matrix changes inside a Form don't come back to this level.
                        auto r = walk_xobject(*n, gs, resources, depth, at);
                        if (!r) return r;
                    }
                    path = PathState{};
                }
                break;
            default:
                break;
        }
    }
    return {};
}

std::expected<void, AuditError> Walker::walk_xobject(std::string_view name, const Gs& gs,
                                                     const Dict& resources, unsigned depth,
                                                     Position position) {
    // Checked before the name is looked up, so at level 32 even a Do with an unknown name fails.
    // This also ends Forms that draw each other.
    if (depth > kMaxDepth) return std::unexpected(AuditError(AuditError::NestingDepth{}));
    const Held xobjects = held_entry(document, resources, "XObject");
    if (!xobjects.dict) return {};
    const auto at = xobjects.dict->position(name);
    if (!at) return {};
    const SharedObject target = document.resolve(xobjects.dict->iter()[*at].second);
    const auto* stream = target ? target->as_stream() : nullptr;
    if (!stream) return {};
    // An error while reading the subtype ends the walk, unlike a missing name or a target that
    // isn't a stream, which is passed over.
    auto kind = subtype(document, stream->dict);
    if (!kind) return std::unexpected(kind.error());
    if (!*kind || **kind != "Form") return {};
    const Matrix matrix = form_matrix(document, stream->dict);
    const Held own = held_entry(document, stream->dict, "Resources");
    static const Dict kEmpty;
    // A Form without its own resources gets an empty dictionary, so its names aren't looked up in
    // the caller's. `own` stays in scope until the nested walk returns, which keeps this reference
    // valid.
    const Dict& form_resources = own.dict ? *own.dict : kEmpty;
    // Each entry into a Form costs one item, repeated calls included. It is tested before the
    // decrement so that the count can't go below zero.
    if (budget.items == 0) return std::unexpected(AuditError(AuditError::FormLimit{}));
    --budget.items;
    auto content = budget.decode_strict(document, *stream);
    if (!content) return std::unexpected(AuditError(content.error()));
    Gs inner = gs;
    // The Form's matrix applies first, then the caller's: with /Matrix [1 0 0 1 100 0] under a
    // shift of 300 upwards, (0,0) lands on (100,300).
    inner.ctm = matrix.then(gs.ctm);
    // `position` is handed down unchanged, which is how covers at every depth keep the page-level
    // Do's position.
    return walk_ops(dovel_content::Ops(*content), inner, {}, form_resources, depth + 1, position);
}

std::expected<std::vector<ContentCover>, AuditError> page_covers(const Document& doc,
                                                                 const dovel_content::Pieces& pieces,
                                                                 const Dict& resources,
                                                                 dovel_cos::budget::DecodeBudget budget) {
    Walker walker(doc, pieces);
    // Replaces the Walker's default budget, so that what the page's own streams already spent
    // still counts.
    walker.budget = budget;
    auto r = walker.walk_ops(dovel_content::Ops(pieces.bytes, pieces.ends), Gs{}, {}, resources, 0, std::nullopt);
    if (!r) return std::unexpected(r.error());
    // `found` is a member and not a local, so without the move the list would be copied.
    return std::move(walker.found);
}

}  // namespace dovel_audit::cover
