// Drawing nodes into items.
//
// Box-only forms until field and text drawing exist: a node's border is
// drawn as a `Border` box, a draw as the box of its rectangle, a field as a
// widget of its kind over its rectangle (named by its SOM path); containers
// draw their children: positioned, packed left to right, stacked, or as
// table rows.
#include <algorithm>
#include <string>

#include "xfa/layout.h"
#include "xfa/traverse.h"

namespace dovel_xfa::layout {

namespace {

items::WidgetKind kind_of(const model::Field& f, const std::string* group) {
    const auto on = [&] { return f.items.empty() ? std::string("1") : f.items.front(); };
    if (group) return {items::WidgetKind::Radio{*group, on(), f.round}};
    switch (f.ui) {
        case model::UiKind::PasswordEdit:
            return {items::WidgetKind::Password{}};
        case model::UiKind::ChoiceList: {
            items::WidgetKind::Choice c;
            for (std::size_t i = 0; i < f.items.size(); ++i)
                c.options.emplace_back(i < f.save_items.size() ? f.save_items[i] : f.items[i],
                                       f.items[i]);
            c.list = f.open_always;
            c.multi = f.multi_select;
            c.editable = f.text_entry;
            return {std::move(c)};
        }
        case model::UiKind::Signature:
            return {items::WidgetKind::Signature{}};
        case model::UiKind::ImageEdit:
            return {items::WidgetKind::Image{}};
        case model::UiKind::DateTimeEdit:
            return {items::WidgetKind::Date{}};
        case model::UiKind::CheckButton:
            return {items::WidgetKind::Check{on(), f.round}};
        case model::UiKind::Button:
            return {items::WidgetKind::Button{}};
        default:
            return {items::WidgetKind::Text{}};
    }
}

}  // namespace

Status Layouter::draw_border(const model::Border& border, Rect rect) {
    if (border.presence != model::Presence::Visible) return {};
    items::BorderBox b;
    b.fill = border.fill;
    const model::Edge& e = border.edges[0];
    const bool stroked =
        std::any_of(border.edges.begin(), border.edges.end(), [](const model::Edge& x) {
            return x.thickness > 0 && x.presence == model::Presence::Visible;
        });
    b.stroke_width = std::clamp(e.thickness, 0.1, 20.0);
    b.stroke = e.color;
    b.stroke_style = !stroked ? 2 : e.stroke == model::Stroke::Dashed ? 1 : 0;
    b.rect = rect;
    for (std::size_t k = 0; k < 4; ++k) {
        b.radii[k] = border.corners[k].radius;
        b.inverted[k] = border.corners[k].inverted;
    }
    if (!b.fill && b.stroke_style == 2) return {};
    return push(Item(std::move(b)));
}

Status Layouter::draw_positioned_child(const model::Node& node, Rect box, const Ctx& ctx,
                                       std::size_t depth, std::uint64_t index) {
    if (!takes_room(node)) return {};
    const Size s = size_at(node, box.w, ctx, depth, index);
    const model::Common& c = node.common();
    const Rect r{box.x + c.x.value_or(0) - s.w * c.anchor.fx,
                 box.y + c.y.value_or(0) - s.h * c.anchor.fy, s.w, s.h};
    return draw_node(node, r, ctx, depth, index);
}

Status Layouter::draw_node(const model::Node& node, Rect rect, const Ctx& ctx, std::size_t depth,
                           std::uint64_t index) {
    if (depth > kMaxDepth) return {};
    if (auto r = step(); !r) return r;
    const model::Common& c = node.common();
    const Views saved = narrow(c);
    const auto body = [&]() -> Status {
        const Ctx nc = ctx.with_som(c, index);
        const auto children = [&](const std::vector<model::Node>& kids, Rect box) -> Status {
            const model::SomIndices indices = model::SomIndices::of(kids);
            for (std::size_t i = 0; i < kids.size(); ++i)
                if (auto r = draw_positioned_child(kids[i], box, nc, depth + 1, indices.indices[i]);
                    !r)
                    return r;
            return {};
        };
        const auto field = [&](const model::Field& f, Rect r, const Ctx& parent, std::uint64_t at,
                               const std::string* group) -> Status {
            const std::size_t before = last_page_items();
            if (f.common.border)
                if (auto b = draw_border(*f.common.border, r); !b) return b;
            if (last_page_items() > before) border_range = std::pair{before, last_page_items()};
            items::Widget w;
            w.som = traverse::with_som(parent.som, f.common.name ? *f.common.name : "field", at);
            w.name = w.som;
            w.kind = kind_of(f, group);
            w.rect = r;
            w.multiline = f.multi_line;
            w.read_only = f.access != model::Access::Open;
            w.tooltip = f.tool_tip;
            if (const auto* t = f.value.text(); t && !t->empty()) w.value = w.default_ = *t;
            if (f.widget_border && f.widget_border->presence == model::Presence::Visible) {
                const auto& e = f.widget_border->edges;
                const auto shows = [](const model::Edge& x) {
                    return x.presence == model::Presence::Visible;
                };
                w.border_color = e[0].color;
                w.border_width = std::clamp(e[0].thickness, 0.1, 12.0);
                w.border_style =
                    shows(e[2]) && !shows(e[0]) && !shows(e[1]) && !shows(e[3]) ? 2 : 1;
                w.background = f.widget_border->fill;
            }
            w.style.size = std::clamp(parent.size, 1.0, 300.0);
            w.style.color = parent.color;
            ++fields;
            return push(Item(std::move(w)));
        };
        if (const auto* f = node.as<model::Field>()) return field(*f, rect, ctx, index, nullptr);
        if (c.border)
            if (auto r = draw_border(*c.border, rect); !r) return r;
        if (node.as<model::Draw>()) {
            items::BorderBox b;
            b.rect = rect;
            return push(Item(std::move(b)));
        }
        if (const auto* a = node.as<model::Area>()) return children(a->children, rect);
        if (const auto* g = node.as<model::ExclGroup>()) {
            const std::string group = nc.som;
            for (std::size_t i = 0; i < g->fields.size(); ++i) {
                const model::Field& f = g->fields[i];
                const model::Presence p = f.common.presence;
                if (p == model::Presence::Hidden || p == model::Presence::Inactive) continue;
                const Size s{f.common.w.value_or(0), f.common.h.value_or(0)};
                const Rect r{rect.x + f.common.x.value_or(0) - s.w * f.common.anchor.fx,
                             rect.y + f.common.y.value_or(0) - s.h * f.common.anchor.fy, s.w, s.h};
                std::uint64_t at = 0;
                if (f.common.name)
                    for (std::size_t k = 0; k < i; ++k)
                        at += g->fields[k].common.name == f.common.name ? 1 : 0;
                if (auto d = field(f, r, nc, at, &group); !d) return d;
            }
            return {};
        }
        const auto* s = node.as<model::Subform>();
        if (!s) return {};
        const model::Margin& m = c.margin;
        const Rect inner{rect.x + m.left, rect.y + m.top, std::max(rect.w - m.left - m.right, 0.0),
                         std::max(rect.h - m.top - m.bottom, 0.0)};
        const model::SomIndices indices = model::SomIndices::of(s->children);
        switch (s->layout) {
            case model::Layout::LrTb:
            case model::Layout::RlTb: {
                const Packed packed = pack_instances(s->children, inner.w, nc, depth + 1, nc.som);
                for (const Placement& p : packed.placements) {
                    if (p.path.empty() || p.path.front().first >= s->children.size()) continue;
                    const std::size_t i = p.path.front().first;
                    const double x = s->layout == model::Layout::RlTb
                                         ? inner.x + inner.w - p.x - p.w
                                         : inner.x + p.x;
                    if (auto r = draw_node(s->children[i], Rect{x, inner.y + p.y, p.w, p.h}, nc,
                                           depth + 1, indices.indices[i] + p.path.front().second);
                        !r)
                        return r;
                }
                return {};
            }
            case model::Layout::Table:
            case model::Layout::Tb: {
                const std::vector<double> cols = columns(*s, inner.w);
                double y = inner.y;
                for (std::size_t i = 0; i < s->children.size(); ++i) {
                    const model::Node& child = s->children[i];
                    if (!takes_room(child)) continue;
                    const auto* row = child.as<model::Subform>();
                    if (row && row->layout == model::Layout::Row) {
                        const double h =
                            row_height(*row, cols, inner.w, nc, depth + 1, indices.indices[i]);
                        if (auto r = draw_row(*row, cols, Rect{inner.x, y, inner.w, h}, nc,
                                              depth + 1, indices.indices[i]);
                            !r)
                            return r;
                        y += h;
                        continue;
                    }
                    const Size sz = size_at(child, inner.w, nc, depth + 1, indices.indices[i]);
                    if (auto r = draw_node(child, Rect{inner.x, y, sz.w, sz.h}, nc, depth + 1,
                                           indices.indices[i]);
                        !r)
                        return r;
                    y += sz.h;
                }
                return {};
            }
            default:
                return children(s->children, inner);
        }
    };
    Status r = body();
    screen = saved.screen;
    print = saved.print;
    return r;
}

}  // namespace dovel_xfa::layout
