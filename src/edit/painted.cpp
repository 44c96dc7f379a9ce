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

struct State {
    Matrix ctm;
    std::array<double, 3> fill{0, 0, 0}, stroke{0, 0, 0};
    double fill_alpha = 1, stroke_alpha = 1;
    double width = 1;
};

std::array<double, 2> at(const Matrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

bool finite(const std::array<double, 4>& b) {
    return std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, std::uint64_t page_index) {
    auto page = text::lines::page_dict(doc, page_index);
    if (!page) return std::unexpected(page.error());
    return page_shapes(doc, *page);
}

std::expected<Page, EditError> page_shapes(const dovel_cos::document::Document& doc, const dovel_model::Page& found) {
    const dovel_model::Page* page = &found;
    auto streams = text::lines::content_streams(doc, page->dict);
    if (!streams) return std::unexpected(streams.error());
    const auto all = text::lines::joined(*streams);
    const auto parsed = all.parse();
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
    // The current path: rectangles and straight segments in page space.
    std::vector<std::array<double, 4>> rects, segments;
    std::optional<std::array<double, 2>> current, start;
    bool curved = false, text_seen = false;
    auto clear = [&] {
        rects.clear();
        segments.clear();
        current.reset();
        start.reset();
        curved = false;
    };
    auto emit = [&](Shape s) {
        if (out.shapes.size() < kMaxShapes && finite(s.box)) out.shapes.push_back(s);
    };
    auto paint = [&](bool fill, bool stroke) {
        if (fill && !curved)
            for (const auto& r : rects)
                emit(Shape{Shape::Fill, r, 0, gs.fill, gs.fill_alpha >= 1, !text_seen});
        if (stroke && !curved) {
            const double scale = std::sqrt(std::fabs(gs.ctm.a * gs.ctm.d - gs.ctm.b * gs.ctm.c));
            for (const auto& s : segments)
                emit(Shape{Shape::Line,
                           {std::min(s[0], s[2]), std::min(s[1], s[3]), std::max(s[0], s[2]), std::max(s[1], s[3])},
                           gs.width * scale, gs.stroke, gs.stroke_alpha >= 1, !text_seen});
        }
        clear();
    };
    for (const Op& op : parsed.ops) {
        const std::string& o = op.operator_;
        if (o == "q") {
            if (saved.size() < text::interp::kMaxSaveDepth) saved.push_back(gs);
        } else if (o == "Q") {
            if (!saved.empty()) {
                gs = saved.back();
                saved.pop_back();
            }
        } else if (o == "cm") {
            if (auto m = Matrix::from_operands(op.operands)) gs.ctm = m->then(gs.ctm);
        } else if (o == "w") {
            if (auto v = op.nums<1>()) gs.width = (*v)[0];
        } else if (o == "gs") {
            if (auto name = op.name_back(0))
                if (const Object* e = states.get(*name))
                    if (auto d = doc.dict(*e)) {
                        if (auto ca = d->get("ca") ? d->get("ca")->as_f64() : std::nullopt) gs.fill_alpha = *ca;
                        if (auto ca = d->get("CA") ? d->get("CA")->as_f64() : std::nullopt) gs.stroke_alpha = *ca;
                    }
        } else if (o == "g" || o == "rg" || o == "k" || o == "sc" || o == "scn") {
            if (auto c = text::interp::rgb_of(op)) gs.fill = *c;
        } else if (o == "G" || o == "RG" || o == "K" || o == "SC" || o == "SCN") {
            if (auto c = text::interp::rgb_of(op)) gs.stroke = *c;
        } else if (o == "re") {
            if (auto v = op.nums<4>()) {
                const auto [x, y, w, h] = *v;
                rects.push_back(gs.ctm.bbox(x, y, x + w, y + h));
                // A rectangle is a closed path of four segments for a stroke.
                const std::array<std::array<double, 2>, 4> p = {at(gs.ctm, x, y), at(gs.ctm, x + w, y),
                                                                at(gs.ctm, x + w, y + h), at(gs.ctm, x, y + h)};
                for (std::size_t i = 0; i < 4; ++i)
                    segments.push_back({p[i][0], p[i][1], p[(i + 1) % 4][0], p[(i + 1) % 4][1]});
            }
        } else if (o == "m") {
            if (auto v = op.nums<2>()) current = start = at(gs.ctm, (*v)[0], (*v)[1]);
        } else if (o == "l") {
            if (auto v = op.nums<2>(); v && current) {
                const auto p = at(gs.ctm, (*v)[0], (*v)[1]);
                segments.push_back({(*current)[0], (*current)[1], p[0], p[1]});
                current = p;
            }
        } else if (o == "c" || o == "v" || o == "y") {
            curved = true;
        } else if (o == "h") {
            if (current && start) segments.push_back({(*current)[0], (*current)[1], (*start)[0], (*start)[1]});
            current = start;
        } else if (o == "f" || o == "F" || o == "f*") {
            paint(true, false);
        } else if (o == "S" || o == "s") {
            paint(false, true);
        } else if (o == "B" || o == "B*" || o == "b" || o == "b*") {
            paint(true, true);
        } else if (o == "n") {
            clear();
        } else if (o == "Tj" || o == "TJ" || o == "'" || o == "\"" || o == "Do" || o == "BI" || o == "sh") {
            text_seen = true;
        }
    }
    return out;
}

}  // namespace dovel_edit::painted
