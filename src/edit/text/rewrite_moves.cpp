// Finding, measuring and moving the operations of existing paragraphs
// without rewriting their text, and the copies of a line drawn on its spot.
#include <algorithm>
#include <cmath>

#include "content/writer.h"
#include "edit/text/rewrite.h"
#include "edit/text/rewrite_common.h"

namespace dovel_edit::text::rewrite {

using dovel_cos::object::Dict;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;

namespace {

std::array<double, 2> unit_or_x(double x, double y) {
    const double len = std::hypot(x, y);
    if (!(len > 1e-9) || !std::isfinite(len)) return {1, 0};
    return {x / len, y / len};
}

// The baseline direction: the first row of the line matrix times the
// linear part of the CTM, as a unit vector.
std::array<double, 2> baseline(const TextLine& l) {
    const Matrix& t = l.tlm;
    const Matrix& m = l.ctm;
    return unit_or_x(t.a * m.a + t.b * m.c, t.a * m.b + t.b * m.d);
}

std::string_view trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

double area(const Rect& b) { return (b[2] - b[0]) * (b[3] - b[1]); }

bool coincide(const TextLine& p, const TextLine& r) {
    const double ap = area(p.box), ar = area(r.box);
    if (!(ap > 0) || !(ar > 0)) return false;
    const double w = std::min(p.box[2], r.box[2]) - std::max(p.box[0], r.box[0]);
    const double h = std::min(p.box[3], r.box[3]) - std::max(p.box[1], r.box[1]);
    if (!(w > 0) || !(h > 0) || !(w * h > 0.5 * std::min(ap, ar))) return false;
    const bool p3 = p.state.render_mode == 3, r3 = r.state.render_mode == 3;
    if (trimmed(p.text) != trimmed(r.text) && p3 == r3) return false;
    const double small = std::min(p.size, r.size), large = std::max(p.size, r.size);
    if (!(small >= 0.8 * large)) return false;
    const auto dp = baseline(p), dr = baseline(r);
    if (!(std::fabs(dp[0] - dr[0]) <= 0.001) || !(std::fabs(dp[1] - dr[1]) <= 0.001)) return false;
    const double theta = std::atan2(dr[1], dr[0]);
    const double dist = (p.origin[1] - r.origin[1]) * std::cos(theta) - (p.origin[0] - r.origin[0]) * std::sin(theta);
    return std::isfinite(dist) && std::fabs(dist) < 0.3 * std::max(small, 1.0);
}

}  // namespace

std::unordered_set<std::size_t> coincident_ops(std::span<const TextLine> lines,
                                               std::span<const TextLine* const> edited) {
    std::unordered_set<std::size_t> out;
    // Only edited lines with an area can coincide with anything. When all
    // of their boxes are finite they are looked up by the bottom of their
    // box: a line that overlaps a page line's box starts below its top and
    // less than the tallest edited box (and a margin for rounding) below
    // its bottom. Otherwise every one is tried.
    std::vector<const TextLine*> by_bottom;
    by_bottom.reserve(edited.size());
    double tallest = 0;
    bool finite = true;
    for (const TextLine* r : edited) {
        if (!(area(r->box) > 0)) continue;
        for (double v : r->box) finite = finite && std::isfinite(v);
        tallest = std::max(tallest, r->box[3] - r->box[1]);
        by_bottom.push_back(r);
    }
    finite = finite && std::isfinite(tallest);
    if (finite)
        std::sort(by_bottom.begin(), by_bottom.end(),
                  [](const TextLine* a, const TextLine* b) { return a->box[1] < b->box[1]; });
    auto any_coincides = [&](const TextLine& p) {
        if (!finite) {
            for (const TextLine* r : by_bottom)
                if (coincide(p, *r)) return true;
            return false;
        }
        if (!(area(p.box) > 0)) return false;
        const double low = p.box[1] - tallest - (std::fabs(p.box[1]) + tallest) * 1e-9 - 1;
        auto it = std::lower_bound(by_bottom.begin(), by_bottom.end(), low,
                                   [](const TextLine* r, double v) { return r->box[1] < v; });
        for (; it != by_bottom.end() && (*it)->box[1] < p.box[3]; ++it)
            if (coincide(p, **it)) return true;
        return false;
    };
    for (const TextLine& p : lines) {
        // A line inside a Form is known by the Form's "Do", which draws
        // more than the line.
        if (p.in_form) continue;
        if (any_coincides(p)) out.insert(p.ops.begin(), p.ops.end());
    }
    return out;
}

std::expected<std::set<std::size_t>, EditError> paragraph_ops(const dovel_cos::document::Document& doc,
                                                              std::uint64_t page,
                                                              std::span<const std::size_t> paragraphs, bool strict) {
    std::set<std::size_t> out;
    if (paragraphs.empty()) return out;
    auto lines = lines::text_lines(doc, page);
    if (!lines) return std::unexpected(lines.error());
    const auto found = blocks::group_layout(*lines, true);
    for (std::size_t index : paragraphs) {
        if (index >= found.size()) return std::unexpected(fail(kNoParagraph));
        for (std::size_t li : found[index].lines) {
            if (li >= lines->size()) return std::unexpected(fail(kNoLine));
            const TextLine& l = (*lines)[li];
            if (strict && l.refusal) return std::unexpected(EditError::message(*l.refusal));
            out.insert(l.ops.begin(), l.ops.end());
        }
    }
    return out;
}

std::expected<std::map<std::size_t, std::pair<Matrix, std::int64_t>>, EditError> show_starts(
    const dovel_cos::document::Document& doc, std::span<const Op> ops, const dovel_cos::object::Dict& resources) {
    dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
    interp::FontCache fonts(doc, budget);
    interp::Carry carry;
    std::map<std::size_t, std::pair<Matrix, std::int64_t>> out;
    interp::interpret(ops, resources, fonts, carry, interp::ShowSink([&](interp::Show&& s) {
                          out[s.op] = {s.tm, s.state.render_mode};
                      }));
    return out;
}

double turned_line_width(const TextLine& first, const Rect& crop, double shift_x, double shift_y, double width,
                         std::string_view text, const Advance& advance) {
    const auto [cos, sin] = baseline(first);
    auto reach = [](double c, double low, double high, double at) {
        if (c > 0.000001) return (high - kPageMargin - at) / c;
        if (c < -0.000001) return (low + kPageMargin - at) / c;
        return static_cast<double>(INFINITY);
    };
    const double rx = reach(cos, crop[0], crop[2], first.origin[0] + shift_x);
    const double ry = reach(sin, crop[1], crop[3], first.origin[1] + shift_y);
    double need = width;
    std::size_t at = 0;
    for (;;) {
        const auto lf = text.find('\n', at);
        need = std::max(need, advance.of(text.substr(at, lf == std::string_view::npos ? text.size() - at : lf - at)));
        if (lf == std::string_view::npos) break;
        at = lf + 1;
    }
    double room = INFINITY;
    if (!std::isnan(rx)) room = std::min(room, rx);
    if (!std::isnan(ry)) room = std::min(room, ry);
    room = std::min(std::max(room, width), kMaxParagraphWidth);
    return std::min(need, room);
}

// The TJ shifts of a paragraph move are written to six decimals.
constexpr double kParagraphShiftScale = 1000000;

std::expected<void, EditError> translate_blocks(dovel_cos::document::Document& doc, std::uint64_t page,
                                                std::span<const std::size_t> paragraphs, double dx, double dy) {
    if (paragraphs.empty()) return {};
    auto p = lines::page_dict(doc, page);
    if (!p) return std::unexpected(p.error());
    dovel_cos::budget::DecodeBudget budget = dovel_cos::budget::DecodeBudget::page();
    auto streams = lines::content_streams_within(doc, p->dict, budget);
    if (!streams) return std::unexpected(streams.error());
    auto selected = paragraph_ops(doc, page, paragraphs, true);
    if (!selected) return std::unexpected(selected.error());
    Dict resources, fonts;
    if (const Object* r = p->dict.get("Resources"))
        if (auto d = doc.dict(*r)) resources = std::move(*d);
    if (const Object* f = resources.get("Font"))
        if (auto d = doc.dict(*f)) fonts = std::move(*d);
    const auto joined = lines::joined(*streams);
    const auto parsed = joined.parse();
    std::vector<interp::Show> shows;
    {
        interp::FontCache cache(doc, budget);
        interp::Carry carry;
        interp::interpret(parsed.ops, resources, cache, carry, shows);
    }
    std::map<std::size_t, std::vector<Op>> replaced;
    // Four decimals when they hold the number (within 1e-9 of it), else
    // every digit (a rise in force comes back as it was).
    auto real = [](double v) {
        const double rounded = std::round(v * 10000) / 10000;
        return Object::real(std::fabs(rounded - v) <= 1e-9 * std::max(1.0, std::fabs(v)) ? rounded : v);
    };
    // A TJ shift no decimal writes exactly (5 points at 24 points is
    // 208.333... thousandths) is rounded at the sixth decimal towards the
    // side that leaves the glyphs a hair (under 1e-8 of the size) past the
    // move in the displayed page's coordinates (y down, as drawn) rather
    // than short of it:
    // viewers place glyphs at fixed fractions of a pixel, rounding down, so a
    // shift just short of a whole step lands a step short. `up` is whether
    // the number is rounded up. The shift back after the show is the same
    // number negated.
    // User space to the displayed page, drawn with y growing downwards.
    const Matrix view = p->view_matrix(doc).invert().value_or(Matrix{}).then(Matrix{1, 0, 0, -1, 0, 0});
    auto shift = [](double v, bool up) {
        const double rounded = std::round(v * 10000) / 10000;
        if (std::fabs(rounded - v) <= 1e-9 * std::max(1.0, std::fabs(v))) return rounded;
        const double scaled = v * kParagraphShiftScale;
        const double written = (up ? std::ceil(scaled) : std::floor(scaled)) / kParagraphShiftScale;
        return std::isfinite(written) ? written : v;
    };
    for (const interp::Show& s : shows) {
        if (!selected->contains(s.op) || replaced.contains(s.op)) continue;
        if (s.state.render_mode > 3) return std::unexpected(fail(kClipMove));
        const Object* fv = fonts.get(s.font);
        auto font = fv ? doc.dict(*fv) : std::nullopt;
        if (!font) return std::unexpected(fail(kNoFont));
        auto vertical = vertical_encoding(doc, *font);
        if (!vertical) return std::unexpected(vertical.error());
        if (*vertical) return std::unexpected(fail(kVerticalMove));
        auto inverse = s.tm.then(s.ctm).invert();
        if (!inverse) return std::unexpected(fail(kNoArea));
        const double tx = dx * inverse->a + dy * inverse->c, ty = dx * inverse->b + dy * inverse->d;
        double k = 0;
        if (tx != 0) {
            const double step = s.state.size * s.state.h_scale;
            if (!(std::fabs(step) > 1e-12)) return std::unexpected(fail(kNoAdvance));
            k = -1000 * tx / step;
        }
        const double rise = s.state.rise + ty;
        for (double v : {k, rise, tx, ty})
            if (!std::isfinite(v) || std::fabs(v) > kMaxMoveNumber) return std::unexpected(fail(kMoveTooLarge));
        if (s.op >= parsed.ops.size()) return std::unexpected(fail(kOpMissing));
        const Op& shown = parsed.ops[s.op];
        // `lead` moves to the next line (which puts the position back at
        // the line's start), so the shift goes after it, around the show.
        std::vector<Op> lead, body;
        auto is_number = [](const Object& o) {
            return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real;
        };
        if (shown.operator_ == "'") {
            if (shown.operands.empty()) return std::unexpected(fail(kNoString));
            lead.emplace_back("T*", std::vector<Object>{});
            body.emplace_back("Tj", std::vector<Object>{shown.operands.back()});
        } else if (shown.operator_ == "\"") {
            if (shown.operands.size() < 2 || !is_number(shown.operands[0]) || !is_number(shown.operands[1]))
                return std::unexpected(fail(kBadSpacing));
            lead.emplace_back("Tw", std::vector<Object>{shown.operands[0]});
            lead.emplace_back("Tc", std::vector<Object>{shown.operands[1]});
            lead.emplace_back("T*", std::vector<Object>{});
            body.emplace_back("Tj", std::vector<Object>{shown.operands.back()});
        } else {
            Op copy = shown;
            copy.start = copy.end = 0;
            body.push_back(std::move(copy));
        }
        std::vector<Op> around = std::move(lead);
        if (ty != 0) around.emplace_back("Ts", std::vector<Object>{real(rise)});
        // The displayed direction of the line: a larger shift along it
        // moves the glyphs towards larger displayed coordinates when the
        // larger of its components is positive.
        const Matrix m = s.tm.then(s.ctm);
        const double along_x = m.a * view.a + m.b * view.c, along_y = m.a * view.b + m.b * view.d;
        const double lead_axis = std::fabs(along_x) >= std::fabs(along_y) ? along_x : along_y;
        const double step = s.state.size * s.state.h_scale;
        // tx grows as k falls when the step is positive.
        const bool larger_shift_wanted = lead_axis >= 0;
        const double written = shift(k, larger_shift_wanted == (step < 0));
        if (k != 0) around.emplace_back("TJ", std::vector<Object>{Object(Array{Object::real(written)})});
        around.insert(around.end(), body.begin(), body.end());
        if (k != 0) around.emplace_back("TJ", std::vector<Object>{Object(Array{Object::real(-written)})});
        if (ty != 0) around.emplace_back("Ts", std::vector<Object>{real(s.state.rise)});
        replaced.emplace(s.op, std::move(around));
    }
    if (replaced.size() != selected->size()) return std::unexpected(fail(kCannotMove));
    const auto fresh = lines::splice(joined, parsed.ops, lines::Visitor([&](std::size_t i, const Op&) -> std::optional<std::vector<Op>> {
                                         auto it = replaced.find(i);
                                         if (it == replaced.end()) return std::nullopt;
                                         return it->second;
                                     }));
    auto contents = lines::rewritten_contents(doc, *streams, fresh);
    if (!contents) return std::unexpected(contents.error());
    auto set = lines::set_page_entry(doc, p->reference, "Contents", std::move(*contents));
    if (!set) return std::unexpected(EditError(set.error()));
    return {};
}

}  // namespace dovel_edit::text::rewrite
