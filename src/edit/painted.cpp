/*
 * Walks a page's operations in drawing order and collects the fills, lines and paths they paint,
 * in page space. The page_shapes overloads narrow from an index to a page to its parsed
 * operations, and the last one does the work. There, each operator updates the graphics state or
 * the current path, and a painting operator turns the path into shapes and clears it. Forms are
 * walked by recursion over the same state, path and limits. Shapes beyond the limits are left out
 * without an error.
 */
#include "edit/painted.h"

#include <algorithm>
#include <cmath>

#include "content/matrix.h"
#include "edit/text/interp.h"
#include "edit/text/lines.h"

namespace dovel_edit::painted {

namespace {

using dovel_content::Matrix;
using dovel_content::Op;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

// The part of the graphics state that q saves and Q restores here. A page starts with opaque black
// and a line width of 1.
struct State {
    Matrix ctm;
    std::array<double, 3> fill{0, 0, 0}, stroke{0, 0, 0};
    double fill_alpha = 1, stroke_alpha = 1;
    double width = 1;
};

// Maps a point by the matrix: with a = d = 2, b = c = 0, e = 10 and f = 20, the point (3, 4)
// becomes (16, 28).
std::array<double, 2> at(const Matrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

bool finite(const std::array<double, 4>& b) {
    return std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
}

// The operators the walk tells apart.
enum class Code : std::uint8_t {
    Other,
    Save,
    Restore,
    Concat,
    Width,
    State,
    FillColour,
    StrokeColour,
    Rect,
    Move,
    Line,
    Curve,
    Close,
    Fill,
    Stroke,
    FillStroke,
    EndPath,
    Shows,  // text, an XObject, an inline image or a shading: what comes after is not the backdrop
};

// An operator's code from its one to three bytes, without a chain of
// string compares for every operation of the page.
Code code_of(std::string_view o) {
    // The length is tested first, so o[0] is never read from an empty operator. Whatever is not
    // listed, such as W or cs, becomes Other, which the walk passes over.
    switch (o.size()) {
        case 1:
            switch (o[0]) {
                case 'q': return Code::Save;
                case 'Q': return Code::Restore;
                case 'w': return Code::Width;
                case 'g':
                case 'k': return Code::FillColour;
                case 'G':
                case 'K': return Code::StrokeColour;
                case 'm': return Code::Move;
                case 'l': return Code::Line;
                case 'c':
                case 'v':
                case 'y': return Code::Curve;
                case 'h': return Code::Close;
                case 'f':
                case 'F': return Code::Fill;
                case 'S':
                case 's': return Code::Stroke;
                case 'B':
                case 'b': return Code::FillStroke;
                case 'n': return Code::EndPath;
                case '\'':
                case '"': return Code::Shows;
                default: return Code::Other;
            }
        case 2:
            if (o == "cm") return Code::Concat;
            if (o == "gs") return Code::State;
            if (o == "rg" || o == "sc") return Code::FillColour;
            if (o == "RG" || o == "SC") return Code::StrokeColour;
            if (o == "re") return Code::Rect;
            if (o == "f*") return Code::Fill;
            if (o == "B*" || o == "b*") return Code::FillStroke;
            if (o == "Tj" || o == "TJ" || o == "Do" || o == "BI" || o == "sh") return Code::Shows;
            return Code::Other;
        case 3:
            if (o == "scn") return Code::FillColour;
            if (o == "SCN") return Code::StrokeColour;
            return Code::Other;
        default: return Code::Other;
    }
}

}  // namespace

std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, std::uint64_t page_index) {
    auto page = text::lines::page_dict(doc, page_index);
    if (!page) return std::unexpected(page.error());
    return page_shapes(doc, *page);
}

std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, const dovel_model::Page& found) {
    auto streams = text::lines::content_streams(doc, found.dict);
    if (!streams) return std::unexpected(streams.error());
    // The streams are joined before parsing because they form one content: a q in one stream may
    // be matched by a Q in the next.
    const auto all = text::lines::joined(*streams);
    const auto parsed = all.parse();
    return page_shapes(doc, found, parsed.ops);
}

std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, const dovel_model::Page& found,
                                           std::span<const Op> ops) {
    const dovel_model::Page* page = &found;
    // Stays empty when the page has no ExtGState resources; a gs operator then changes nothing.
    Dict states;
    if (const Object* r = page->dict.get("Resources"))
        if (auto res = doc.dict(*r))
            if (const Object* g = res->get("ExtGState"))
                if (auto d = doc.dict(*g)) states = std::move(*d);
    Page out;
    const auto crop = page->crop(doc);
    out.crop = {crop[0], crop[1], crop[2], crop[3]};
    State gs;
    std::vector<State> saved;
    // The current path: rectangles and straight segments in page space,
    // and the whole outline.
    std::vector<std::array<double, 4>> rects, segments;
    std::vector<Step> outline;
    // current is where the next segment begins, and start is where closing the subpath leads back
    // to. Both are empty until a move or a rectangle, and segments without a current point are
    // ignored.
    std::optional<std::array<double, 2>> current, start;
    bool curved = false, polygon = false, text_seen = false;
    // One budget for the whole page, shared by outlines and slanted lines, and not renewed for
    // each path.
    std::size_t steps_left = kMaxOutlineSteps;
    // Resets the path only. text_seen and steps_left hold for the whole page and must not be
    // touched here.
    auto clear = [&] {
        rects.clear();
        segments.clear();
        outline.clear();
        current.reset();
        start.reset();
        curved = polygon = false;
    };
    bool in_form_now = false;  // set by the walk below while a Form draws
    auto emit = [&](Shape s) {
        // Set here for every shape, so the code that builds one need not know whether a Form is
        // being drawn.
        s.in_form = in_form_now;
        if (out.shapes.size() < kMaxShapes && finite(s.box)) out.shapes.push_back(std::move(s));
    };
    auto add_step = [&](Step::Kind kind, std::array<double, 6> p) { outline.push_back(Step{kind, p}); };
    // The outline as one shape, its box around its points.
    auto emit_outline = [&](bool stroked, bool even_odd) {
        // An outline over the budget is dropped whole and costs nothing: with 5 steps left, one of
        // 8 is skipped and a later one of 4 still fits.
        if (outline.empty() || outline.size() > steps_left) return;
        // The box starts inside out, so that the first point sets all four edges.
        std::array<double, 4> box{INFINITY, INFINITY, -INFINITY, -INFINITY};
        for (const Step& s : outline) {
            // A curve counts its control points as well as its end. The curve lies within their
            // hull, so the box may be larger than the curve but never cuts it. A Close step has no
            // point.
            const int points = s.kind == Step::Curve ? 3 : s.kind == Step::Close ? 0 : 1;
            for (int k = 0; k < points; ++k) {
                box[0] = std::min(box[0], s.p[2 * k]);
                box[1] = std::min(box[1], s.p[2 * k + 1]);
                box[2] = std::max(box[2], s.p[2 * k]);
                box[3] = std::max(box[3], s.p[2 * k + 1]);
            }
        }
        // Tested before the steps are charged, so a shape that emit would refuse does not use up
        // the budget.
        if (!finite(box) || out.shapes.size() >= kMaxShapes) return;
        steps_left -= outline.size();
        // The square root of the determinant's size turns a line width into page units, as a mean
        // of both directions: scales of 2 and 8 give 4, so a width of 1 becomes 4.
        const double scale = std::sqrt(std::fabs(gs.ctm.a * gs.ctm.d - gs.ctm.b * gs.ctm.c));
        Shape s{Shape::Path, box, stroked ? gs.width * scale : 0, stroked ? gs.stroke : gs.fill,
                (stroked ? gs.stroke_alpha : gs.fill_alpha) >= 1, !text_seen, {}, false, false, false};
        s.outline = outline;
        s.stroked = stroked;
        s.even_odd = even_odd;
        emit(std::move(s));
    };
    // Emits the fill before the stroke, the order in which PDF paints them. A lone rectangle
    // painted with B gives one Fill and then four Lines; add one curve to the path and it gives
    // two Path shapes, one filled and one stroked.
    auto paint = [&](bool fill, bool stroke, bool even_odd) {
        if (fill && (curved || polygon)) {
            emit_outline(false, even_odd);
        } else if (fill) {
            for (const auto& r : rects) emit(Shape{Shape::Fill, r, 0, gs.fill, gs.fill_alpha >= 1, !text_seen, {}, false, false, false});
        }
        if (stroke && curved) {
            emit_outline(true, false);
        } else if (stroke) {
            const double scale = std::sqrt(std::fabs(gs.ctm.a * gs.ctm.d - gs.ctm.b * gs.ctm.c));
            for (const auto& s : segments) {
                Shape line{Shape::Line,
                           {std::min(s[0], s[2]), std::min(s[1], s[3]), std::max(s[0], s[2]), std::max(s[1], s[3])},
                           gs.width * scale, gs.stroke, gs.stroke_alpha >= 1, !text_seen, {}, false, false, false};
                // A slanted line keeps its two ends in their order.
                if (s[0] != s[2] && s[1] != s[3] && steps_left >= 2) {
                    // The box of a slanted line fits both diagonals, so its ends are needed to
                    // tell them apart. If fewer than two steps are left, the line is still
                    // emitted, but with its box only.
                    line.outline = {Step{Step::Move, {s[0], s[1]}}, Step{Step::Line, {s[2], s[3]}}};
                    steps_left -= 2;
                }
                emit(std::move(line));
            }
        }
        // Painting ends the path in PDF, so the next operator must start from an empty one.
        clear();
    };
    Dict page_resources;
    if (const Object* r = page->dict.get("Resources"))
        if (auto res = doc.dict(*r)) page_resources = std::move(*res);
    text::lines::FormWalk forms;
    // The chain of Forms being drawn at this moment, outermost first. It is passed to form_call
    // with each Do that is looked up.
    std::vector<dovel_cos::object::ObjRef> entering;
    bool& in_form = in_form_now;
    // The operations of the page, and of each Form they draw (within the
    // walk's limits), in drawing order.
    auto walk = [&](auto& self, std::span<const Op> list, const Dict& resources) -> void {
    for (const Op& op : list) {
        switch (code_of(op.operator_)) {
            case Code::Save:
                // The copy holds the graphics state only; the current path is not part of what q
                // saves.
                if (saved.size() < text::interp::kMaxSaveDepth) saved.push_back(gs);
                break;
            case Code::Restore:
                if (!saved.empty()) {
                    gs = saved.back();
                    saved.pop_back();
                }
                break;
            case Code::Concat:
                // The new matrix applies first and the old one after it, as cm requires. Operands
                // that do not form a matrix leave the state alone.
                if (auto m = Matrix::from_operands(op.operands)) gs.ctm = m->then(gs.ctm);
                break;
            case Code::Width:
                // Kept in user units and scaled only when a stroke is painted, so the matrix in
                // force at that time counts.
                if (auto v = op.nums<1>()) gs.width = (*v)[0];
                break;
            case Code::State:
                if (auto name = op.name_back(0))
                    if (const Object* e = states.get(*name))
                        if (auto d = doc.dict(*e)) {
                            // A missing or non-numeric entry keeps the alpha already set, since gs
                            // changes only what its dictionary names.
                            if (auto ca = d->get("ca") ? d->get("ca")->as_f64() : std::nullopt) gs.fill_alpha = *ca;
                            if (auto ca = d->get("CA") ? d->get("CA")->as_f64() : std::nullopt) gs.stroke_alpha = *ca;
                        }
                break;
            case Code::FillColour:
                // An operator that yields no colour leaves the previous one in force.
                if (auto c = text::interp::rgb_of(op)) gs.fill = *c;
                break;
            case Code::StrokeColour:
                if (auto c = text::interp::rgb_of(op)) gs.stroke = *c;
                break;
            case Code::Rect:
                if (auto v = op.nums<4>()) {
                    const auto [x, y, w, h] = *v;
                    rects.push_back(gs.ctm.bbox(x, y, x + w, y + h));
                    // A rectangle is a closed path of four segments for a stroke.
                    const std::array<std::array<double, 2>, 4> p = {at(gs.ctm, x, y), at(gs.ctm, x + w, y),
                                                                    at(gs.ctm, x + w, y + h), at(gs.ctm, x, y + h)};
                    // The index wraps at 4, so the last segment runs from corner 3 back to corner
                    // 0.
                    for (std::size_t i = 0; i < 4; ++i)
                        segments.push_back({p[i][0], p[i][1], p[(i + 1) % 4][0], p[(i + 1) % 4][1]});
                    add_step(Step::Move, {p[0][0], p[0][1]});
                    for (std::size_t i = 1; i < 4; ++i) add_step(Step::Line, {p[i][0], p[i][1]});
                    add_step(Step::Close, {});
                    // After a rectangle the current point is its first corner, so a line that
                    // follows without a move starts there.
                    current = start = p[0];
                }
                break;
            case Code::Move:
                if (auto v = op.nums<2>()) {
                    // Points are mapped when they are added, so a later cm does not move the part
                    // of the path already built.
                    current = start = at(gs.ctm, (*v)[0], (*v)[1]);
                    add_step(Step::Move, {(*current)[0], (*current)[1]});
                }
                break;
            case Code::Line:
                if (auto v = op.nums<2>(); v && current) {
                    const auto p = at(gs.ctm, (*v)[0], (*v)[1]);
                    segments.push_back({(*current)[0], (*current)[1], p[0], p[1]});
                    add_step(Step::Line, {p[0], p[1]});
                    current = p;
                    // Any line sends the fill through the outline, even when the lines happen to
                    // draw a rectangle.
                    polygon = true;
                }
                break;
            case Code::Curve:
                // Set before the operands are checked, so a path with an unusable curve is still
                // painted as an outline and not as rectangles or lines.
                curved = true;
                if (current) {
                    // c: two control points and the end; v: the first
                    // control point is the current point; y: the second is
                    // the end.
                    const std::string_view o = op.operator_;
                    std::array<double, 6> p{};
                    if (o == "c") {
                        if (auto v = op.nums<6>()) {
                            const auto a = at(gs.ctm, (*v)[0], (*v)[1]), b = at(gs.ctm, (*v)[2], (*v)[3]),
                                       e = at(gs.ctm, (*v)[4], (*v)[5]);
                            p = {a[0], a[1], b[0], b[1], e[0], e[1]};
                        } else {
                            // Leaves the switch with no step added and the current point where it
                            // was.
                            break;
                        }
                    } else if (auto v = op.nums<4>()) {
                        const auto a = at(gs.ctm, (*v)[0], (*v)[1]), e = at(gs.ctm, (*v)[2], (*v)[3]);
                        // With the current point (0, 0), the operands 1 2 3 4 give controls (0, 0)
                        // and (1, 2) for v, and (1, 2) and (3, 4) for y; both end at (3, 4).
                        p = o == "v" ? std::array<double, 6>{(*current)[0], (*current)[1], a[0], a[1], e[0], e[1]}
                                     : std::array<double, 6>{a[0], a[1], e[0], e[1], e[0], e[1]};
                    } else {
                        break;
                    }
                    add_step(Step::Curve, p);
                    current = {p[4], p[5]};
                }
                break;
            case Code::Close:
                if (current && start) segments.push_back({(*current)[0], (*current)[1], (*start)[0], (*start)[1]});
                if (current) add_step(Step::Close, {});
                // A line after h without a new move starts from the start of the closed subpath.
                current = start;
                break;
            case Code::Fill: paint(true, false, op.operator_ == "f*"); break;
            case Code::Stroke:
                // s closes the path before stroking it.
                if (op.operator_ == "s" && current && start) {
                    // The current point is not moved back as for h, because paint clears the path
                    // right after.
                    segments.push_back({(*current)[0], (*current)[1], (*start)[0], (*start)[1]});
                    add_step(Step::Close, {});
                }
                paint(false, true, false);
                break;
            case Code::FillStroke:
                // b and b* close the path before painting it.
                if (op.operator_[0] == 'b' && current && start) {
                    segments.push_back({(*current)[0], (*current)[1], (*start)[0], (*start)[1]});
                    add_step(Step::Close, {});
                }
                paint(true, true, op.operator_.ends_with("*"));
                break;
            // Drops the path unpainted, as after a path that served only for clipping.
            case Code::EndPath: clear(); break;
            case Code::Shows:
                // Never reset, and set before the Do is looked up, so shapes inside a Form already
                // count as coming after shown content.
                text_seen = true;
                if (op.operator_ == "Do" && !op.operands.empty())
                    if (auto name = op.operands.front().as_name())
                        if (auto call = text::lines::form_call(doc, resources, *name, gs.ctm, entering, forms)) {
                            // A Form draws in a saved state under its
                            // matrix, on a path of its own.
                            const State outer = gs;
                            // Kept for nested Forms: on return from an inner Form the outer one is
                            // still drawing, so the flag must stay true.
                            const bool was_in_form = in_form;
                            const std::size_t depth = saved.size();
                            // Replaces the matrix instead of being combined with it, because
                            // form_call has already been given gs.ctm.
                            gs.ctm = call->matrix;
                            in_form = true;
                            clear();
                            entering.push_back(call->reference);
                            const auto parsed = dovel_content::parse(call->content);
                            // A Form without resources of its own uses those of the content that
                            // draws it. parsed stays alive in this frame while the inner walk goes
                            // over its operations.
                            self(self, parsed.ops, call->resources ? *call->resources : resources);
                            entering.pop_back();
                            clear();
                            // Removes the levels a Form saved and did not restore: from depth 2,
                            // three open q make 5, cut back to 2. The min keeps resize from adding
                            // default states when fewer are left.
                            saved.resize(std::min(saved.size(), depth));
                            gs = outer;
                            in_form = was_in_form;
                        }
                break;
            case Code::Other: break;
        }
    }
    };
    // A lambda cannot name itself, so it is passed in as its own first argument for the recursion.
    walk(walk, ops, page_resources);
    return out;
}

}  // namespace dovel_edit::painted
