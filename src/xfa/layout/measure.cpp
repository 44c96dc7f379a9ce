// Sizes of content: every node kind in the width it is offered, with its
// fixed, minimum and maximum sizes and margins; texts measured with the
// standard faces. Containers are kept in a cache by (node, offered width,
// depth, data path) together with the inherited style they were measured
// in, so retried flows and repeated instances are not measured again.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "xfa/data/path.h"
#include "xfa/image.h"
#include "xfa/layout.h"
#include "xfa/layout/field.h"
#include "xfa/traverse.h"

namespace dovel_xfa::layout {

namespace {

// max and min that ignore a NaN operand.
double fmax(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }
double fmin(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }

// The som of the two contexts is not compared, because size_of puts the path in the cache key
// where data makes it matter. A further inherited setting that affects sizes has to be compared
// here too, or size_of would return a size measured in another style.
bool same_style(const Ctx& a, const Ctx& b) {
    return a.line_height == b.line_height && a.margin_left == b.margin_left &&
           a.margin_right == b.margin_right && a.text_indent == b.text_indent &&
           a.h_align == b.h_align && a.v_align == b.v_align && a.typeface == b.typeface &&
           a.size == b.size && a.color == b.color && a.scale == b.scale && a.bold == b.bold &&
           a.italic == b.italic && a.underline == b.underline;
}

// The SOM indices of an exclusion group's fields.
std::vector<std::uint64_t> field_indices(const std::vector<model::Field>& fields) {
    std::vector<std::uint64_t> out;
    std::map<std::string, std::uint64_t> seen;
    // Each name has its own counter, and an unnamed field takes 0 without counting, so fields
    // named a, a, none and b get 0, 1, 0 and 0.
    for (const model::Field& f : fields) out.push_back(f.common.name ? seen[*f.common.name]++ : 0);
    return out;
}

// The bottom of a positioned child of the given size.
double bottom_of(const NodeRef& n, double w, double h) {
    const model::Common& c = *n.common;
    const double x = c.x.value_or(0), y = c.y.value_or(0);
    const double left = x - c.anchor.fx * w, top = y - c.anchor.fy * h;
    // Only draws are turned, about the point (x, y). Take one 100 wide and 20 high at (10, 30)
    // with its anchor fractions at 0: unturned its bottom is 50, case 1 gives 30 - 100 + 100 = 30
    // as the width runs upwards, case 2 gives 30 - 20 + 20 = 30, and case 3 gives 10 - 10 + 30 +
    // 100 = 130 as the width runs down.
    if (n.draw) switch (c.rotate) {
            case 1: return y - (left + w - x) + w;
            case 2: return y - (top + h - y) + h;
            case 3: return left - x + y + w;
            default: break;
        }
    return top + h;
}

// The right edge of a positioned child of the given size.
double right_of(const NodeRef& n, double w, double h) {
    const model::Common& c = *n.common;
    const double x = c.x.value_or(0), y = c.y.value_or(0);
    const double left = x - c.anchor.fx * w, top = y - c.anchor.fy * h;
    // For the draw used as the example in bottom_of the right edge is 110 unturned, 30 in case 1,
    // where the height runs across, and 10 in cases 2 and 3, where the box lies to the left of the
    // point.
    if (n.draw) switch (c.rotate) {
            case 1: return x + (top - y) + h;
            case 2: return x - (left + w - x) + w;
            case 3: return x - (top + h - y) + h;
            default: break;
        }
    return left + w;
}

}  // namespace

// The typed pointers lead into the node, so the node must outlive the reference. Later code tells
// the kinds apart by testing which pointer is set.
NodeRef::NodeRef(const model::Node& n) : common(&n.common()) {
    subform = n.as<model::Subform>();
    area = n.as<model::Area>();
    field = n.as<model::Field>();
    draw = n.as<model::Draw>();
    group = n.as<model::ExclGroup>();
}

using field::caption_context;
using field::paragraphs_of;
using field::para_of;
using field::style_of;

}  // namespace dovel_xfa::layout

namespace dovel_xfa::layout::field {

// Sizes and scales out of range are pulled to the nearest limit, so a size of 0 is measured as 1
// and a scale of 50 as 10. natural_width repeats the same limits for the style it is handed, and
// the two must stay alike.
text::TextStyle style_of(const Ctx& c) {
    text::TextStyle s;
    s.size = std::clamp(c.size, 1.0, 300.0);
    s.color = c.color;
    s.scale = std::clamp(c.scale, 0.01, 10.0);
    s.family = text::family_of(c.typeface);
    s.bold = c.bold, s.italic = c.italic, s.underline = c.underline;
    return s;
}

// Margins, indent and alignment come from the inherited context. Space above and below is not
// inherited: it comes from the node's own para, and is left at its default when own is null.
text::Para para_of(const Ctx& c, const model::Para* own) {
    text::Para p;
    p.line_height = c.line_height;
    p.margin_left = c.margin_left.value_or(0);
    p.margin_right = c.margin_right.value_or(0);
    p.text_indent = c.text_indent;
    p.h_align = c.h_align;
    p.v_align = c.v_align;
    if (own) {
        p.space_above = own->space_above.value_or(0);
        p.space_below = own->space_below.value_or(0);
    }
    return p;
}

// Plain text is turned into paragraphs that the result holds itself, while rich text is only
// pointed to, so the value has to outlive the result. Any other value leaves both unset.
Paragraphs paragraphs_of(const model::Value& v) {
    Paragraphs out;
    if (const auto* t = v.text())
        out.made = text::plain(*t);
    else if (const auto* r = v.rich())
        out.rich = &r->paragraphs;
    return out;
}

std::string value_text(const model::Value& v) {
    if (const auto* t = v.text()) return *t;
    if (const auto* r = v.rich()) return r->plain();
    return {};
}

// The font is the field's with the caption's own on top, but paragraph settings skip the field:
// what the caption leaves unset comes from the parent. A field aligned right in a left-aligned
// parent thus keeps a left-aligned caption.
Ctx caption_context(const model::Caption& cap, const Ctx& field_ctx, const Ctx& parent) {
    Ctx c = field_ctx;
    c.take_font(cap.font);
    const model::Para& p = cap.para;
    c.line_height = p.line_height ? p.line_height : parent.line_height;
    c.margin_left = p.margin_left ? p.margin_left : parent.margin_left;
    c.margin_right = p.margin_right ? p.margin_right : parent.margin_right;
    c.text_indent = p.text_indent ? *p.text_indent : parent.text_indent;
    c.h_align = p.h_align ? *p.h_align : parent.h_align;
    c.v_align = p.v_align ? *p.v_align : parent.v_align;
    return c;
}

}  // namespace dovel_xfa::layout::field

namespace dovel_xfa::layout {

Size Layouter::size_at(const model::Node& node, double width, const Ctx& ctx, std::size_t depth,
                       std::uint64_t index) {
    return size_of(NodeRef(node), width, ctx, depth, index);
}

// The width is settled first, because the height of wrapped text and of flows depends on it. A
// fixed width or height is taken as it stands; otherwise children are measured one level deeper in
// the width inside the margins, and the minimum and maximum are applied last.
Size Layouter::size_of(const NodeRef& n, double offered, const Ctx& parent, std::size_t depth,
                       std::uint64_t index) {
    const model::Common& c = *n.common;
    ++steps;
    // Past the depth or step limit the node's children are not visited: it gets its declared size,
    // or the offered width and a height of 0. This bounds the work on deeply nested or heavily
    // repeated forms, and the result is not cached.
    if (depth >= 65 || steps > kMaxSteps) return {c.w.value_or(offered), c.h.value_or(0)};
    const Ctx ctx = parent.with_som(c, index);
    const bool container = n.subform || n.area;
    MeasureKey key;
    if (container) {
        // The width goes in by its bits, so only an identical width matches. The path is needed
        // only with data, which can give each instance other rows or texts; without data Item[0]
        // and Item[1] share one entry.
        key = MeasureKey{static_cast<const void*>(n.common), std::bit_cast<std::uint64_t>(offered), depth,
                         data ? ctx.som : std::string()};
        // An entry holds one style. On a mismatch the container is measured again, and the
        // assignment at the end replaces the entry.
        if (const auto it = measured.find(key);
            it != measured.end() && same_style(it->second.style, parent))
            return {it->second.w, it->second.h};
    }
    const model::Margin& m = c.margin;
    double w = 0;
    if (c.w) {
        w = *c.w;
    } else if (n.field) {
        const model::Field& f = *n.field;
        if (f.ui == model::UiKind::CheckButton) {
            w = fmin(offered, check_width(f, ctx) + m.left + m.right);
        } else if (f.ui == model::UiKind::Button && f.caption) {
            const auto cw = caption_width(f, ctx);
            w = cw ? fmin(offered, *cw + m.left + m.right + f.widget_margin.left + f.widget_margin.right)
                   : offered;
        } else {
            w = offered;
        }
    } else if (n.draw) {
        const model::Value& v = n.draw->value;
        std::optional<double> nw;
        if (v.text() || v.rich()) nw = natural_width(v, style_of(ctx), ctx);
        w = nw ? fmin(offered, *nw + m.left + m.right) : offered;
    } else {
        // At least 1 remains even when the margins exceed the offered width, so no child is
        // offered a zero or negative width.
        const double inner = std::max(offered - m.left - m.right, 1.0);
        model::Layout layout = model::Layout::Position;
        if (n.subform) layout = n.subform->layout;
        if (n.group) layout = n.group->layout;
        double u = 0;
        // Listed column widths decide alone and the rows are not measured: 50 and 80 in an inner
        // width of 100 give 100.
        if (n.subform && layout == model::Layout::Table && !n.subform->column_widths.empty()) {
            double sum = 0;
            for (double k : n.subform->column_widths) sum += k;
            u = fmin(inner, sum);
        } else {
            std::vector<std::pair<NodeRef, Size>> sizes;
            if (n.group) {
                const auto idx = field_indices(n.group->fields);
                for (std::size_t i = 0; i < n.group->fields.size(); ++i)
                    if (field::present(n.group->fields[i].common.presence))
                        sizes.emplace_back(NodeRef(n.group->fields[i]),
                                           size_of(NodeRef(n.group->fields[i]), inner, ctx, depth + 1, idx[i]));
            } else {
                const auto& kids = n.subform ? n.subform->children : n.area->children;
                const model::SomIndices idx = model::SomIndices::of(kids);
                for (std::size_t i = 0; i < kids.size(); ++i)
                    if (takes_room(kids[i]))
                        sizes.emplace_back(NodeRef(kids[i]),
                                           size_at(kids[i], inner, ctx, depth + 1, idx.indices[i]));
            }
            switch (layout) {
                case model::Layout::LrTb:
                case model::Layout::RlTb:
                case model::Layout::Row:
                    for (const auto& [r, s] : sizes) u += s.w;
                    // Children that do not fit side by side make the container take the full inner
                    // width: 60 and 50 in 100 give 100, while 60 and 30 give 90. The 0.05 lets
                    // rounding pass as a fit, and the negated test sends a NaN sum to the full
                    // width too.
                    if (!(u <= inner + 0.05)) u = inner;
                    break;
                case model::Layout::Tb:
                case model::Layout::Table:
                    for (const auto& [r, s] : sizes) u = fmax(u, s.w);
                    u = fmin(inner, u);
                    break;
                default:
                    for (const auto& [r, s] : sizes) u = fmax(u, right_of(r, s.w, s.h));
                    u = fmin(inner, u);
                    break;
            }
        }
        w = fmin(offered, m.left + m.right + u);
    }
    if (c.min_w) w = fmax(w, *c.min_w);
    // The maximum is applied after the minimum and wins over it: a minimum of 50 with a maximum of
    // 40 gives 40. A maximum of 0 sets no limit.
    if (c.max_w && *c.max_w > 0) w = fmin(w, *c.max_w);
    w = fmax(w, 0.0);

    double h = 0;
    if (c.h)
        h = *c.h;
    else
        h = content_height(n, std::max(w - m.left - m.right, 1.0), ctx, ctx.som, parent, depth) +
            m.top + m.bottom;
    if (c.min_h) h = fmax(h, *c.min_h);
    if (c.max_h && *c.max_h > 0) h = fmin(h, *c.max_h);
    h = fmax(h, 0.0);
    if (container) measured[std::move(key)] = Measured{parent, w, h};
    return {w, h};
}

double Layouter::content_height(const NodeRef& n, double cw, const Ctx& own, std::string_view som,
                                const Ctx& parent, std::size_t depth) {
    const auto positioned = [&](const std::vector<model::Node>& kids) {
        const model::SomIndices idx = model::SomIndices::of(kids);
        double bottom = 0;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            if (!takes_room(kids[i])) continue;
            const double x = kids[i].common().x.value_or(0);
            // A positioned child is offered what lies between its x and the right edge: with a
            // content width of 200 and an x of 150 that is 50, and at least 1 in the end.
            const Size s = size_at(kids[i], std::max(cw - x, 1.0), own, depth + 1, idx.indices[i]);
            bottom = fmax(bottom, bottom_of(NodeRef(kids[i]), s.w, s.h));
        }
        return bottom;
    };
    if (n.area) return positioned(n.area->children);
    if (const model::Subform* s = n.subform) {
        const model::SomIndices idx = model::SomIndices::of(s->children);
        switch (s->layout) {
            case model::Layout::Tb: {
                double total = 0;
                for (std::size_t i = 0; i < s->children.size(); ++i) {
                    const model::Node& k = s->children[i];
                    if (!takes_room(k)) continue;
                    const auto* sub = k.as<model::Subform>();
                    // Each instance is then measured under its own index, because its data row may
                    // give it another height than its siblings. Without a root, the subform itself
                    // is handed over in its place to count the instances.
                    const std::size_t count =
                        sub ? subform_instances(root ? *root : *sub, data, *sub, som) : 1;
                    for (std::size_t j = 0; j < count; ++j)
                        total += size_at(k, cw, own, depth + 1, idx.indices[i] + j).h;
                }
                return total;
            }
            case model::Layout::Table: {
                const std::vector<double> cols = columns(*s, cw);
                double total = 0;
                for (std::size_t i = 0; i < s->children.size(); ++i) {
                    const model::Node& k = s->children[i];
                    if (!takes_room(k)) continue;
                    const auto* row = k.as<model::Subform>();
                    if (row && row->layout == model::Layout::Row) {
                        const std::size_t count = subform_instances(root ? *root : *row, data, *row, som);
                        for (std::size_t j = 0; j < count; ++j)
                            total += row_height(*row, cols, cw, own, depth + 1, idx.indices[i] + j);
                    } else {
                        total += size_at(k, cw, own, depth + 1, idx.indices[i]).h;
                    }
                }
                return total;
            }
            case model::Layout::Row:
                return cells(*s, columns(*s, cw), cw, own, depth).height;
            case model::Layout::LrTb:
            case model::Layout::RlTb:
                return pack_instances(s->children, cw, own, depth + 1, som).height;
            default:
                return positioned(s->children);
        }
    }
    if (const model::ExclGroup* g = n.group) {
        const auto idx = field_indices(g->fields);
        double total = 0, x = 0, y = 0, row = 0;
        for (std::size_t i = 0; i < g->fields.size(); ++i) {
            const model::Field& f = g->fields[i];
            if (!field::present(f.common.presence)) continue;
            if (g->layout == model::Layout::Position) {
                const Size s = size_of(NodeRef(f), std::max(cw - f.common.x.value_or(0), 1.0), own,
                                       depth + 1, idx[i]);
                total = fmax(total, bottom_of(NodeRef(f), s.w, s.h));
            } else if (g->layout == model::Layout::Tb) {
                total += size_of(NodeRef(f), cw, own, depth + 1, idx[i]).h;
            } else {
                const Size s = size_of(NodeRef(f), cw, own, depth + 1, idx[i]);
                // The first field of a row stays there even when it is too wide, which x > 0
                // ensures. In a width of 100, fields of 60 by 10, 50 by 12 and 30 by 8 go so: the
                // second would reach 110 and starts a row at y 10, the third ends at 80 beside it,
                // and the total is 10 + 12 = 22.
                if (x > 0 && x + s.w > cw + 0.05) y += row, x = 0, row = 0;
                x += s.w;
                row = fmax(row, s.h);
                total = y + row;
            }
        }
        return total;
    }
    if (const model::Draw* d = n.draw) {
        const model::Value& v = d->value;
        if (v.text() || v.rich()) {
            text::Para p = para_of(own, &d->common.para);
            p.v_align = model::VAlign::Top;
            const auto resolve = [this](std::string_view r, std::size_t a) { return embed_in(r, a, ""); };
            return text::height(paragraphs_of(v), Rect{0, 0, std::max(cw, 1.0), 0}, p, style_of(own),
                                resolve);
        }
        if (const auto* img = v.image()) {
            const auto size = picture_size(*img);
            // A picture fills the width and keeps its proportions: 400 by 100 in a width of 200 is
            // 50 high. One without a known size or with no width, with a side over 65535 or with
            // more than 20000000 pixels gets a square as high as the width.
            if (size && size->first <= 65535 && size->second <= 65535 &&
                std::uint64_t{size->first} * size->second < 20000001 && size->first != 0)
                return cw * size->second / size->first;
            return cw;
        }
        return 0;
    }
    if (n.field) return field_height(*n.field, cw, own, som, parent);
    return 0;
}

// The width the text needs with no line broken: the widest paragraph plus the margins and a
// positive indent. Nothing is returned when that is not above 0, and size_of then takes the
// offered width.
std::optional<double> Layouter::natural_width(const model::Value& value, const text::TextStyle& style,
                                              const Ctx& para) {
    if (!value.text() && !value.rich()) return std::nullopt;
    text::TextStyle s = style;
    s.size = std::clamp(s.size, 1.0, 300.0);
    s.scale = std::clamp(s.scale, 0.01, 10.0);
    std::size_t allowance = text::kEmbedAllowance;
    const auto resolve = [this](std::string_view r, std::size_t a) { return embed_in(r, a, ""); };
    double widest = 0;
    for (const model::Paragraph& p : paragraphs_of(value)) {
        double w = 0;
        for (const text::Word& word : text::words(p.runs, s, resolve, allowance)) w += word.width;
        widest = fmax(widest, w);
    }
    const double nw = std::max(para.text_indent, 0.0) + para.margin_left.value_or(0) + widest +
                      para.margin_right.value_or(0);
    // The extra 0.01 keeps rounding from wrapping the last word when the text is later set in
    // exactly this width.
    if (nw > 0) return nw + 0.01;
    return std::nullopt;
}

std::optional<double> Layouter::caption_width(const model::Field& f, const Ctx& ctx) {
    if (!f.caption) return std::nullopt;
    const Ctx cc = caption_context(*f.caption, ctx, ctx);
    return natural_width(f.caption->value, style_of(cc), cc);
}

// The mark counts as 10 when no size is given. With that mark, no margins and a caption 40 wide, a
// caption at the side gives 10 + 42 = 52, or 10 plus the reserve where one is set; above or below,
// it gives the larger of 10 and 42. A caption that is not present or is inline adds nothing.
double Layouter::check_width(const model::Field& f, const Ctx& ctx) {
    double w = f.widget_margin.left + f.widget_margin.right + f.check_size.value_or(10);
    if (!f.caption || !field::present(f.caption->presence) ||
        f.caption->placement == model::CaptionPlacement::Inline)
        return w;
    const auto caption = [&] {
        const auto cw = caption_width(f, ctx);
        return cw ? *cw + 2 : 0.0;
    };
    switch (f.caption->placement) {
        case model::CaptionPlacement::Left:
        case model::CaptionPlacement::Right:
            return w + (f.caption->reserve ? *f.caption->reserve : caption());
        default:
            return fmax(w, caption());
    }
}

// First the widget's own height is found by kind, then the caption's reserve is added to it or,
// for a caption at the side, the two heights are compared. The result leaves out the field's
// margins, which size_of adds.
double Layouter::field_height(const model::Field& f, double cw, const Ctx& own, std::string_view som,
                              const Ctx& parent) {
    const double s = own.size;
    const double L = 1.15 * s;
    const model::Margin& wm = f.widget_margin;
    const double mark = f.check_size.value_or(10);
    double R = 0;
    const bool push_caption = f.ui == model::UiKind::Button && f.caption &&
                              !text::blank(field::value_text(f.caption->value));
    if (f.ui == model::UiKind::CheckButton) {
        R = fmax(L, mark);
    } else if (push_caption) {
        const Ctx cc = caption_context(*f.caption, own, parent);
        text::Para p = para_of(cc, &f.caption->para);
        p.v_align = model::VAlign::Top;
        R = text::height(paragraphs_of(f.caption->value),
                         Rect{0, 0, std::max(cw - wm.left - wm.right, 1.0), 0}, p, style_of(cc),
                         [this](std::string_view r, std::size_t a) { return embed_in(r, a, ""); }) +
            wm.top + wm.bottom;
    } else {
        double Z = 0;
        // Only a multi-line text field without a fixed height grows with its value; the data value
        // comes first, and a blank or absent one falls back to the template's.
        if (f.ui == model::UiKind::TextEdit && f.multi_line && !f.common.h) {
            std::string value;
            if (data && root) {
                const std::string path =
                    f.common.name ? std::string(som) : traverse::with_som(parent.som, "field", 0);
                if (const auto* node = data_node(data::path::data_path(*root, path)))
                    if (auto v = node->value_at({}); v && !text::blank(*v)) value = *v;
            }
            if (value.empty()) value = field::value_text(f.value);
            if (!text::blank(value)) {
                const bool interactive = f.access != model::Access::NonInteractive;
                std::string_view t = value;
                while (std::size_t k = text::space_before_end(t)) t.remove_suffix(k);
                const auto [placement, reserve] = caption_reserve(f, cw, own, parent);
                // Placements up to 1 have the caption beside the widget and take its reserve from
                // the width; 2 and 3 add it to the height further down. An interactive field also
                // loses 4: a width of 200 with a reserve of 50 and margins of 5 and 5 leaves 136.
                const double room = placement <= 1 ? reserve : 0;
                text::TextStyle st = style_of(own);
                if (interactive) st.scale = 1.0;
                text::Para p = para_of(own, &f.common.para);
                p.v_align = model::VAlign::Top;
                Z = text::height(text::plain(t),
                                 Rect{0, 0, std::max(cw - room - wm.left - wm.right - (interactive ? 4 : 0), 1.0), 0},
                                 p, st, [](std::string_view, std::size_t) { return std::string(); });
            }
        }
        // A multi-line field without a minimum height gets room for three lines. At size 10 a line
        // is 11.5, so with no margins it is at least 34.5 + 4 = 38.5 high, and a single-line field
        // 15.5.
        const double k = f.multi_line && !f.common.min_h ? 3 : 1;
        R = wm.top + wm.bottom + fmax(L * k, Z) + 4;
    }
    const auto [placement, reserve] = caption_reserve(f, cw, own, parent);
    if (placement == 2 || placement == 3) {
        R += reserve;
    } else if (placement <= 1) {
        const Ctx cc = caption_context(*f.caption, own, parent);
        double width = fmin(reserve, cw);
        // Without a reserve a check button's caption gets the width its mark leaves: 100 less a
        // mark of 10 is 90.
        if (f.ui == model::UiKind::CheckButton && !f.caption->reserve)
            width = std::max(cw - fmin(mark, std::max(cw, 1.0)), 0.0);
        text::Para p = para_of(cc, &f.caption->para);
        p.v_align = model::VAlign::Top;
        const double th =
            text::height(paragraphs_of(f.caption->value), Rect{0, 0, std::max(width, 1.0), 0}, p,
                         style_of(cc), [this](std::string_view r, std::size_t a) { return embed_in(r, a, ""); });
        // A long caption at the side may wrap to more than the widget's height, so the taller of
        // the two decides.
        R = fmax(R, th);
    }
    return R;
}

}  // namespace dovel_xfa::layout
