// Text boxes of free-text comments: reading the box inside Rect, measuring
// the wrapped text, fitting a box to new text, the oval and circle drawn
// around a box, and placing a box together with its callout line.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "annot/appearance.h"
#include "annot/create.h"
#include "annot/draw.h"
#include "annot/info.h"
#include "annot/lookup.h"
#include "annot/modify.h"
#include "annot/text_style.h"
#include "fonts/shaped_text.h"

namespace dovel_annot::modify {

namespace {

using dovel_cos::document::Document;
using dovel_cos::object::Array;
using dovel_cos::object::Dict;
using dovel_cos::object::Object;
using dovel_cos::object::ObjRef;
using dovel_fonts::std14::Std14;

bool tb_is_number(const Object& o) {
    return o.kind() == Object::Kind::Integer || o.kind() == Object::Kind::Real;
}

types::Rect tb_normalised(const types::Rect& r) {
    return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

bool tb_usable(double v) { return std::isfinite(v) && std::abs(v) < kMaxCalloutCoordinate; }

// The direct string Contents as text; empty otherwise.
std::string tb_contents(const Dict& d) {
    const Object* c = d.get("Contents");
    const auto* s = c ? c->as_string() : nullptr;
    return s ? s->to_text() : std::string();
}

// DVTextRotate as 0, 90, 180 or 270.
std::int64_t tb_rotation(const Dict& d) {
    const Object* v = d.get("DVTextRotate");
    if (!v) return 0;
    std::int64_t deg = 0;
    if (v->kind() == Object::Kind::Integer) {
        deg = v->as_int().value_or(0);
    } else if (v->kind() == Object::Kind::Real) {
        const double r = v->as_f64().value_or(0);
        if (!std::isfinite(r) || r != std::floor(r)) return 0;
        if (r >= 9.2e18) {
            deg = std::numeric_limits<std::int64_t>::max();
        } else if (r <= -9.2e18) {
            deg = std::numeric_limits<std::int64_t>::min();
        } else {
            deg = static_cast<std::int64_t>(r);
        }
    } else {
        return 0;
    }
    std::int64_t m = deg % 360;
    if (m < 0) m += 360;
    return m / 90 * 90;
}

bool tb_quarter(std::int64_t rot) { return rot == 90 || rot == 270; }

// Ascent and descent in em: the Latin 0.9 and 0.3, or the reach of shaped
// Thai glyphs when that is greater.
double tb_height(const std::vector<std::string>& lines, double s) {
    double ascent = 0.9, descent = 0.3;
    if (!lines.empty()) {
        if (auto r = dovel_fonts::shaped_text::thai_reach(lines.front())) ascent = std::max(ascent, r->second);
        if (auto r = dovel_fonts::shaped_text::thai_reach(lines.back())) descent = std::max(descent, -r->first);
    }
    const double count = static_cast<double>(std::max<std::size_t>(lines.size(), 1));
    return count * s * 1.2 + (ascent - 0.9 + descent - 0.3) * s;
}

std::string tb_without_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

std::optional<types::Rect> text_box_of(const Dict& d) {
    const Object* rv = d.get("Rect");
    const Array* items = rv ? rv->as_array() : nullptr;
    if (!items || items->size() < 4) return std::nullopt;
    for (const Object& e : *items) {
        if (!tb_is_number(e)) return std::nullopt;
    }
    const types::Rect r = tb_normalised({(*items)[0].as_f64().value_or(0), (*items)[1].as_f64().value_or(0),
                                         (*items)[2].as_f64().value_or(0), (*items)[3].as_f64().value_or(0)});
    const Object* shape = d.get("DVBorderShape");
    const bool shaped = d.contains("CL") || (shape && (shape->is_name("Circle") || shape->is_name("Oval")));
    if (!shaped) return r;
    auto rd = appearance::inset(d);
    if (!rd) return std::nullopt;
    const types::Rect box{r[0] + (*rd)[0], r[1] + (*rd)[1], r[2] - (*rd)[2], r[3] - (*rd)[3]};
    if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) return std::nullopt;
    return box;
}

std::array<double, 2> text_extent(const Dict& d, double wrap_width) {
    const std::string text = tb_contents(d);
    const double s = appearance::parse_da(d).size;
    const auto lines = appearance::wrap(text, s, std::max(wrap_width, 1.0));
    double width = 0;
    for (const auto& line : lines) width = std::max(width, appearance::text_width_in(Std14::Helvetica, line, s));
    return {width, tb_height(lines, s)};
}

double displayed_sides(const Dict& d, const types::Rect& r) {
    return tb_quarter(tb_rotation(d)) ? std::abs(r[3] - r[1]) : std::abs(r[2] - r[0]);
}

std::pair<types::Rect, std::int64_t> snug_text_box(const Dict& d, const types::Rect& box, double width,
                                                   double wrap_width) {
    const auto [tw, th] = text_extent(d, wrap_width);
    const double p = std::max(width, 0.0) + 2;
    double hx = p + tw / 2 + 2, hy = p + th / 2 + 1;
    const std::int64_t rot = tb_rotation(d);
    if (tb_quarter(rot)) std::swap(hx, hy);
    const types::Rect b = tb_normalised(box);
    const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
    return {types::Rect{cx - hx, cy - hy, cx + hx, cy + hy}, rot};
}

bool is_snug(const Dict& d) {
    const auto tb = text_box_of(d);
    const Object* shape = d.get("DVBorderShape");
    if (!tb || d.contains("CL") || !shape || !shape->is_name("Circle")) return false;
    const double w = appearance::border_width(d);
    const auto snug = snug_text_box(d, *tb, w, displayed_sides(d, *tb) - 2 * (w + 2)).first;
    return std::abs((snug[2] - snug[0]) - ((*tb)[2] - (*tb)[0])) <= 0.5 &&
           std::abs((snug[3] - snug[1]) - ((*tb)[3] - (*tb)[1])) <= 0.5;
}

std::optional<types::Rect> snug_refit(const Document& doc, ObjRef comment) {
    const Dict d = lookup::annot_dict(doc, comment);
    const auto tb = text_box_of(d);
    if (!tb) return std::nullopt;
    const double w = appearance::border_width(d);
    return snug_text_box(d, *tb, w, kSnugWrapWidth - 2 * (w + 2)).first;
}

std::optional<types::Rect> fitted_box(const Document& doc, ObjRef comment, std::string_view text) {
    const Dict d = lookup::annot_dict(doc, comment);
    // The style and border width as the drawing reads them, with indirect
    // values (a /BS of its own object, say) resolved: a box fitted with other
    // margins than the drawing's would clip its last lines.
    std::uint64_t allowance = draw::kValueAllowance;
    const draw::Resolved resolved = draw::with_direct_values_within(doc, d, allowance);
    const Dict& drawn = resolved.of(d);
    const auto style = text_style::text_style(drawn, text_style::dr_face(doc, drawn));
    const double s = style.size;
    const double w = appearance::border_width(drawn);
    const double m = 2 * (w + 2);
    auto rect = number_array(d, "Rect");
    if (!rect || rect->size() != 4) return std::nullopt;
    for (double v : *rect) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    double x0 = (*rect)[0], y0 = (*rect)[1], x1 = (*rect)[2], y1 = (*rect)[3];
    if (!d.contains("CL")) {
        if (auto tb = text_box_of(d)) {
            x0 = (*tb)[0], y0 = (*tb)[1], x1 = (*tb)[2], y1 = (*tb)[3];
        }
    } else {
        auto rd = number_array(d, "RD");
        if (!rd || rd->size() != 4) return std::nullopt;
        for (double v : *rd) {
            if (!(v >= 0)) return std::nullopt;
        }
        x0 += (*rd)[0], y0 += (*rd)[1], x1 -= (*rd)[2], y1 -= (*rd)[3];
    }
    double width = x1 - x0;
    if (!std::isfinite(width) || width < 1) {
        double widest = 0;
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto lf = rest.find('\n');
            std::string_view line = rest.substr(0, lf);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            widest = std::max(widest, appearance::text_width_in(style.face, line, s));
            if (lf == std::string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
        width = std::clamp(widest + m + 4, kMinFittedWidth, kMaxFittedWidth);
    }
    const auto lines = appearance::wrap_in(style.face, tb_without_crlf(text), s, std::max(width - m, 1.0));
    const double height = tb_height(lines, s);
    const double left = std::min(x0, x1), top = std::max(y0, y1);
    return types::Rect{left, top - height - m - 2, left + width, top};
}

void shape_text_box(Dict& d, const types::Rect& box, types::BorderShape shape, double width) {
    const types::Rect b = tb_normalised(box);
    const double w = std::max(width, 0.0);
    const double cx = (b[0] + b[2]) / 2, cy = (b[1] + b[3]) / 2;
    types::Rect r = b;
    if (shape == types::BorderShape::Rectangle) {
        d.set("Rect", Object(create::num_array(r)));
        d.remove("DVBorderShape");
        d.remove("RD");
        return;
    }
    if (shape == types::BorderShape::Oval) {
        const double a = (b[2] - b[0]) / 2 * std::sqrt(2.0) + w + 1;
        const double c = (b[3] - b[1]) / 2 * std::sqrt(2.0) + w + 1;
        r = {cx - a, cy - c, cx + a, cy + c};
    } else {
        const auto [tw, th] = text_extent(d, displayed_sides(d, b) - 2 * (w + 2));
        const double radius = std::max({std::hypot(tw / 2, th / 2) + w + 1, (b[2] - b[0]) / 2, (b[3] - b[1]) / 2});
        r = {cx - radius, cy - radius, cx + radius, cy + radius};
    }
    d.set("Rect", Object(create::num_array(r)));
    d.set("DVBorderShape", Object::name(shape == types::BorderShape::Oval ? "Oval" : "Circle"));
    const std::array<double, 4> rd{std::max(b[0] - r[0], 0.0), std::max(b[1] - r[1], 0.0),
                                   std::max(r[2] - b[2], 0.0), std::max(r[3] - b[3], 0.0)};
    d.set("RD", Object(create::num_array(rd)));
}

std::expected<void, AnnotError> place_text_box(Document& doc, ObjRef comment, const types::Rect& new_box,
                                               const std::optional<std::vector<types::Point>>& points,
                                               const types::Meta& meta, bool fresh) {
    const types::Rect box = tb_normalised(new_box);
    for (double v : box) {
        if (!tb_usable(v)) return std::unexpected(AnnotError::invalid("invalid rectangle (too small)"));
    }
    if (!(box[2] - box[0] >= 1) || !(box[3] - box[1] >= 1)) {
        return std::unexpected(AnnotError::invalid("invalid rectangle (too small)"));
    }
    const Dict before = lookup::annot_dict(doc, comment);
    if (!fresh) {
        if (auto r = refuse_foreign_text(doc, before); !r) return std::unexpected(r.error());
    }
    const auto line = callout_line(doc, before);
    const auto old_box = callout_text_box(doc, before);
    std::optional<std::vector<types::Point>> out;
    if (!points) {
        if (line) {
            const auto& l = *line;
            const bool knee = l.size() == 3;
            const types::Point anchor = knee ? l[1] : l[0];
            const types::Point end = l.back();
            if (old_box && std::abs(((*old_box)[2] - (*old_box)[0]) - (box[2] - box[0])) <= 0.01 &&
                std::abs(((*old_box)[3] - (*old_box)[1]) - (box[3] - box[1])) <= 0.01) {
                const double dx = box[0] - (*old_box)[0], dy = box[1] - (*old_box)[1];
                out = l;
                for (std::size_t i = 1; i < out->size(); ++i) {
                    (*out)[i][0] += dx;
                    (*out)[i][1] += dy;
                }
            } else if (old_box && create::on_side(box, create::callout_side(*old_box, anchor), end)) {
                out = l;
            } else if (old_box) {
                const types::Point k = create::callout_knee(box, l[0]);
                out = std::vector<types::Point>{l[0]};
                if (knee) out->push_back(k);
                out->push_back(create::callout_attach(box, k));
            } else {
                out = std::vector<types::Point>{l[0]};
                if (knee) out->push_back(l[1]);
                out->push_back(create::callout_attach(box, anchor));
            }
        }
    } else {
        std::vector<types::Point> given = *points;
        if (given.size() == 1 && line && line->size() == 3) given.push_back((*line)[1]);
        const types::Point q = given.back();
        const double kNear = 0.01;
        create::BoxSide side = create::BoxSide::Bottom;
        if (std::isnan(q[0]) || std::isnan(q[1])) {
            side = create::BoxSide::Bottom;
        } else if (q[0] < box[0]) {
            side = create::BoxSide::Left;
        } else if (q[0] > box[2]) {
            side = create::BoxSide::Right;
        } else if (q[1] > box[3]) {
            side = create::BoxSide::Top;
        } else if (q[1] < box[1]) {
            side = create::BoxSide::Bottom;
        } else if (q[0] - box[0] <= kNear) {
            side = create::BoxSide::Left;
        } else if (box[2] - q[0] <= kNear) {
            side = create::BoxSide::Right;
        } else if (box[3] - q[1] <= kNear) {
            side = create::BoxSide::Top;
        }
        const types::Point mid = side == create::BoxSide::Left    ? types::Point{box[0], (box[1] + box[3]) / 2}
                                 : side == create::BoxSide::Right ? types::Point{box[2], (box[1] + box[3]) / 2}
                                 : side == create::BoxSide::Top   ? types::Point{(box[0] + box[2]) / 2, box[3]}
                                                                  : types::Point{(box[0] + box[2]) / 2, box[1]};
        types::Point end = mid;
        if (line) {
            const types::Point e = line->back();
            const bool vertical = side == create::BoxSide::Left || side == create::BoxSide::Right;
            const double at = side == create::BoxSide::Left    ? box[0]
                              : side == create::BoxSide::Right ? box[2]
                              : side == create::BoxSide::Top   ? box[3]
                                                               : box[1];
            const double along = vertical ? e[1] : e[0];
            const double lo = vertical ? box[1] : box[0], hi = vertical ? box[3] : box[2];
            if (std::abs((vertical ? e[0] : e[1]) - at) <= kNear && along >= lo - kNear && along <= hi + kNear) {
                end = e;
            }
        }
        given.push_back(end);
        out = std::move(given);
    }
    const double w = appearance::border_width(before);
    auto stored = edit_step(doc, comment, [&](Dict& d) {
        if (out) {
            std::vector<types::Point> inner(out->begin(), out->end() - 1);
            types::Rect r = box;
            if (auto bb = create::bounds(inner)) {
                const double room = 3 * std::max(w, 0.0) + 6 + w / 2 + 1;
                r = {std::min(r[0], (*bb)[0] - room), std::min(r[1], (*bb)[1] - room),
                     std::max(r[2], (*bb)[2] + room), std::max(r[3], (*bb)[3] + room)};
            }
            d.set("Rect", Object(create::num_array(r)));
            std::vector<double> flat;
            for (const auto& p : *out) {
                flat.push_back(p[0]);
                flat.push_back(p[1]);
            }
            d.set("CL", Object(create::num_array(flat)));
            const std::array<double, 4> rd{box[0] - r[0], box[1] - r[1], r[2] - box[2], r[3] - box[3]};
            d.set("RD", Object(create::num_array(rd)));
        } else {
            d.set("Rect", Object(create::num_array(box)));
            const Object* subtype = d.get("Subtype");
            if (subtype && subtype->is_name("FreeText")) {
                shape_text_box(d, box, types::BorderShape::of(d), appearance::border_width(d));
            } else {
                d.remove("RD");
            }
        }
        touch(d, meta);
    });
    if (!stored) return stored;
    if (fresh) {
        if (auto drawn = draw::draw_appearance(doc, comment); !drawn) {
            (void)edit_step(doc, comment, [&](Dict& d) { d = before; });
            return drawn;
        }
        return {};
    }
    return draw::redraw_or_restore(doc, comment, before);
}

void restyle_text_bordered(Dict& d, const text_style::TextStyle& style, const std::optional<types::Rgb>& border) {
    const std::string font = text_style::da_font_name(d).value_or("Helv");
    std::string stroke;
    if (border) {
        stroke = fmt::format("{} {} {} RG ", n(clamp01((*border)[0])), n(clamp01((*border)[1])),
                             n(clamp01((*border)[2])));
    }
    const auto& c = style.colour;
    d.set("DA", Object(dovel_cos::object::PdfString::from_bytes(
                    fmt::format("{} {} {} rg {}/{} {} Tf", n(clamp01(c[0])), n(clamp01(c[1])), n(clamp01(c[2])),
                                stroke, font, n(style.size)))));
    text_style::TextStyle clamped = style;
    for (auto& v : clamped.colour) v = clamp01(v);
    rich_text_in(d, clamped);
}

}  // namespace dovel_annot::modify
