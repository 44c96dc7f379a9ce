// Drawing nodes into items: dispatch by kind and view, positioned children
// (turned draws become one `Turned` item), exclusion groups as radio
// buttons, borders as boxes or edge lines, pictures fitted into their boxes,
// unique PDF field names and the text of fields embedded in rich text.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include "xfa/data/path.h"
#include "xfa/image.h"
#include "xfa/layout.h"
#include "xfa/layout/field.h"
#include "xfa/traverse.h"

namespace dovel_xfa::layout {

namespace {

items::Line segment(double x1, double y1, double x2, double y2) {
    items::Line l;
    l.x1 = x1, l.y1 = y1, l.x2 = x2, l.y2 = y2;
    return l;
}

// The dot count matters for dashed strokes alone: one or two dots select the mixed patterns, and
// any other count gives plain dashes.
items::Dash dash_of(const model::Edge& e) {
    if (e.stroke == model::Stroke::Dotted) return items::Dash::Dotted;
    if (e.stroke != model::Stroke::Dashed) return items::Dash::Solid;
    return e.dots == 1 ? items::Dash::DashDot : e.dots == 2 ? items::Dash::DashDotDot : items::Dash::Dashed;
}

}  // namespace

// Draws an arc, circle or ellipse as one BorderBox item with the arc flag set. The first edge
// alone gives the stroke.
Status Layouter::draw_arc(const model::Value::Rectangle& arc, Rect r) {
    const model::Border& border = arc.border;
    const model::Edge& e = border.edges[0];
    items::BorderBox b;
    b.arc = true;
    b.circular = arc.circular;
    b.start = arc.start;
    b.sweep = arc.sweep;
    b.rect = r;
    // A sweep of 360 or more in either direction closes the figure. A partial arc gets no fill,
    // even when the border has one.
    const bool whole = std::fabs(arc.sweep) >= 360;
    const bool filled = border.presence == model::Presence::Visible && border.fill && whole;
    if (filled) {
        b.fill = border.fill;
        b.paint = border.paint;
    }
    b.stroke_width = std::clamp(e.thickness, 0.1, 20.0);
    b.stroke = e.stroke == model::Stroke::Relief ? model::Color{0.55, 0.55, 0.55} : e.color;
    const bool visible = field::edge_visible(border, e);
    b.dash = dash_of(e);
    // The style codes are 2 for no stroke, 1 for a patterned one and 0 for a solid one;
    // draw_border uses the same codes.
    b.stroke_style = !visible ? 2 : b.dash != items::Dash::Solid ? 1 : 0;
    // With neither fill nor stroke there is nothing to paint, so no item is added and the call
    // still succeeds.
    if (!filled && !visible) return {};
    return push(Item(std::move(b)));
}

// Emits either one BorderBox, when the corners are round and one stroke can serve all four sides,
// or a fill followed by a separate line for each visible edge. Round corners with differing or
// partly hidden edges take the second way and come out square.
Status Layouter::draw_border(const model::Border& border, Rect r) {
    std::array<double, 4> radii{};
    bool rounded = false;
    for (std::size_t k = 0; k < 4; ++k) {
        const model::Corner& c = border.corners[k];
        // The cap of half the shorter side keeps neighbouring corners from overlapping: radius 8
        // in a box of 40 by 10 becomes 5. Hidden corners and radii that are not finite stay 0.
        if (c.presence != model::Presence::Hidden && std::isfinite(c.radius))
            radii[k] = std::min(std::max(c.radius, 0.0), 0.5 * std::min(r.w, r.h));
        rounded = rounded || radii[k] > 0;
    }
    const auto width = [](const model::Edge& e) { return std::clamp(e.thickness, 0.1, 20.0); };
    const auto colour = [](const model::Edge& e) {
        return e.stroke == model::Stroke::Relief ? model::Color{0.55, 0.55, 0.55} : e.color;
    };
    const auto dash = [](const model::Edge& e) { return dash_of(e); };
    const auto& e = border.edges;
    std::size_t visible = 0;
    for (const model::Edge& x : e) visible += field::edge_visible(border, x) ? 1 : 0;
    const bool equal = std::all_of(e.begin(), e.end(), [&](const model::Edge& x) {
        return x.thickness == e[0].thickness && x.color == e[0].color && x.stroke == e[0].stroke &&
               x.presence == e[0].presence;
    });
    const bool filled = border.presence == model::Presence::Visible && border.fill;
    // With no visible edge the box is still needed, because a plain Fill has no radii to give the
    // fill its round corners.
    if (rounded && (visible == 0 || (visible == 4 && equal))) {
        items::BorderBox b;
        if (filled) {
            b.fill = border.fill;
            b.paint = border.paint;
        }
        b.stroke_width = width(e[0]);
        b.stroke = colour(e[0]);
        b.stroke_style = visible == 0 ? 2 : dash(e[0]) != items::Dash::Solid ? 1 : 0;
        if (b.stroke_style == 1) b.dash = dash(e[0]);
        b.rect = r;
        b.radii = radii;
        for (std::size_t k = 0; k < 4; ++k) b.inverted[k] = border.corners[k].inverted;
        return push(Item(std::move(b)));
    }
    // The fill goes in before the edges so that the lines lie on top of it.
    if (filled)
        if (auto p = push(Item(items::Fill{r, *border.fill, border.paint})); !p) return p;
    // Edges run top, right, bottom, left. Each line is shifted inwards by half its width, so the
    // stroke stays inside the rectangle: a top edge 2 thick at y = 100 is centred on 101 and
    // covers 100 to 102.
    for (std::size_t k = 0; k < 4; ++k) {
        if (!field::edge_visible(border, e[k])) continue;
        const double t = width(e[k]);
        items::Line l;
        switch (k) {
            case 0: l = segment(r.x, r.y + t / 2, r.x + r.w, r.y + t / 2); break;
            case 1: l = segment(r.x + r.w - t / 2, r.y, r.x + r.w - t / 2, r.y + r.h); break;
            case 2: l = segment(r.x, r.y + r.h - t / 2, r.x + r.w, r.y + r.h - t / 2); break;
            default: l = segment(r.x + t / 2, r.y, r.x + t / 2, r.y + r.h); break;
        }
        l.width = t;
        l.color = colour(e[k]);
        l.dash = dash(e[k]);
        if (auto p = push(Item(l)); !p) return p;
    }
    return {};
}

namespace {
// Counts the headers parsed through picture_size on this thread; sizes read in draw_image_bytes do
// not add to it.
thread_local std::uint64_t t_picture_headers = 0;
}  // namespace

// The cache is keyed by the picture's address, so a template picture drawn on many pages need not
// have its header parsed again. The template must therefore stay in place while the cache is in
// use.
std::optional<std::pair<std::uint32_t, std::uint32_t>> Layouter::picture_size(const model::Value::Image& picture) {
    auto& shared = shared_pictures[static_cast<const void*>(&picture)];
    if (!shared.size) {
        ++t_picture_headers;
        shared.size = image::header_size(picture.data);
    }
    return *shared.size;
}

std::uint64_t picture_headers_read() { return t_picture_headers; }

Status Layouter::draw_image(const model::Value::Image& picture, Rect box) {
    const auto size = picture_size(picture);
    auto& shared = shared_pictures[static_cast<const void*>(&picture)];
    // The first draw copies the bytes into a shared buffer, and later draws of the same picture
    // hand out that buffer instead of copying again.
    if (!shared.bytes) shared.bytes = std::make_shared<const std::vector<std::uint8_t>>(picture.data);
    return draw_sized_image(shared.bytes, picture.content_type, box, size);
}

// Takes bytes that do not belong to a template picture, so nothing is cached. The pointer must not
// be null, as the header is read through it before ownership moves on.
Status Layouter::draw_image_bytes(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                  std::string_view content_type, Rect box) {
    const auto size = image::header_size(*bytes);
    return draw_sized_image(std::move(bytes), content_type, box, size);
}

Status Layouter::draw_sized_image(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                  std::string_view content_type, Rect box,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
    const std::size_t n = bytes ? bytes->size() : 0;
    // Adds without overflow and stops at one past the limit. If the limit were 100, with 70 used
    // and 40 more to come, 70 > 100 - 40 holds and the total becomes 101. From then on each
    // further picture fails as well. Each draw counts its full size, even when the buffer is
    // shared.
    picture_bytes = picture_bytes > kMaxPictureBytes - std::min(n, kMaxPictureBytes) ? kMaxPictureBytes + 1
                                                                                     : picture_bytes + n;
    if (picture_bytes > kMaxPictureBytes) return std::unexpected(XfaError(std::string(kPicturesTooLarge)));
    Rect r = box;
    if (size) {
        const auto [pw, ph] = *size;
        // Pictures with a side over 65535 or more than 20 million pixels, and boxes without area,
        // skip the fitting; the item then takes the box as its rectangle.
        if (pw <= 65535 && ph <= 65535 && std::uint64_t{pw} * ph <= 20000000 && box.w > 0 && box.h > 0) {
            // The smaller ratio keeps the proportions and fits both sides: a picture of 400 by 100
            // in a box of 100 by 50 gets k = 0.25 and is drawn 100 by 25, at the box's upper left
            // corner.
            const double k = std::min(box.w / pw, box.h / ph);
            r.w = k * pw;
            r.h = k * ph;
        }
    }
    return push(Item(items::Image{std::string(content_type), std::move(bytes), r}));
}

// Gives the first asker with a real name that name itself, and later ones a number: three fields
// called A become A, A_2 and A_3. Default names always go through the counter loop.
std::string Layouter::unique_name(std::string_view name, bool default_name) {
    const std::string base = common::clean_name(name);
    if (!default_name && names_given.insert(base).second) return base;
    for (;;) {
        const std::size_t n = ++name_counters[base];
        std::string candidate = n == 1 ? base : fmt::format("{}_{}", base, n);
        // A made-up name must not take one that the template itself uses, or the field bearing it
        // would be renamed later. The plain base of a real name is exempt, since it is the
        // template's own.
        if ((default_name || n > 1) && names_of_template().contains(candidate)) continue;
        // The counter has already moved on when a candidate is taken, so the next round tries a
        // new number and the loop ends once a free one is found.
        if (names_given.insert(candidate).second) return candidate;
    }
}

// Looks among the page roles first and then among the embedded fields; a reference found in
// neither gives empty text. The result is cut to the allowance in both cases where something is
// found.
std::string Layouter::embed_in(std::string_view reference, std::size_t allowance,
                               std::string_view container_som) {
    std::string out;
    bool found_role = false;
    if (page_roles)
        for (const auto& [ref, role] : *page_roles)
            if (ref == reference) {
                // pages.size() counts the pages begun so far, which serves as the current page
                // number but not as a total, so the Count role gets a marker string instead.
                out = role == model::PageRole::Count ? std::string("\xEE\x80\x80")
                                                     : fmt::format("{}", pages.size());
                found_role = true;
                break;
            }
    if (!found_role) {
        const auto it = embeds.find(std::string(reference));
        if (it == embeds.end()) return {};
        const EmbedSource& e = it->second;
        data::DataPath path = e.path;
        if (root && !container_som.empty()) {
            const data::DataPath container = data::path::data_path(*root, container_som);
            // Points the path at the same repeated instance as the container, by copying indices
            // as long as the names agree. A path order[0].item[0].price[0] inside the container
            // order[0].item[2] becomes order[0].item[2].price[0].
            for (std::size_t i = 0; i < container.size() && i < path.size(); ++i) {
                if (container[i].name != path[i].name) break;
                path[i].index = container[i].index;
            }
        }
        // An unchanged path uses the text already stored for it; a changed one is looked up in the
        // data, with the template text when there is none.
        out = path == e.path ? e.stored : e.shown(common::data_value(data, path));
    }
    return std::string(text::prefix(out, allowance));
}

// Places a child by its own x and y inside the box, draws it, and for a rotated draw gathers the
// items just added into one Turned item.
Status Layouter::draw_positioned_child(const model::Node& node, Rect box, const Ctx& ctx,
                                       std::size_t depth, std::uint64_t index) {
    if (!takes_room(node)) return {};
    const model::Common& c = node.common();
    const Size s = size_at(node, std::max(box.w - c.x.value_or(0), 1.0), ctx, depth, index);
    // x and y give the anchor point, and the anchor fractions lead from it back to the upper left
    // corner: x = 100, width 40 and fx = 0.5 put the left edge at 80.
    const Rect r{c.x.value_or(0) - s.w * c.anchor.fx + box.x, c.y.value_or(0) - s.h * c.anchor.fy + box.y,
                 s.w, std::max(s.h, 0.0)};
    // Remembers where the child's items will start on the page, which is how they are found again
    // after drawing.
    const std::size_t n = last_page_items();
    if (auto d = draw_node(node, r, ctx, depth, index); !d) return d;
    if (!node.as<model::Draw>() || c.rotate == 0 || pages.empty()) return {};
    auto& its = pages.back().items;
    // A draw that added nothing, such as one hidden in the current views, leaves no empty group
    // behind.
    if (n >= its.size()) return {};
    items::Turned t;
    t.items.assign(std::make_move_iterator(its.begin() + static_cast<std::ptrdiff_t>(n)),
                   std::make_move_iterator(its.end()));
    its.erase(its.begin() + static_cast<std::ptrdiff_t>(n), its.end());
    // The turning point is the anchor point, not the corner of the rectangle.
    t.x = c.x.value_or(0) + box.x;
    t.y = c.y.value_or(0) + box.y;
    t.turns = c.rotate;
    const double w = s.w, h = s.h;
    // Finds the vertical span after turning. For width 40, height 10, an anchor at the upper left
    // and y = 100, one quarter turn spans 60 to 100, two span 90 to 100 and three span 100 to 140.
    // divide relies on this span, so it must match the turned shape.
    t.top = c.rotate == 1 ? t.y - (1 - c.anchor.fx) * w
            : c.rotate == 2 ? t.y - (1 - c.anchor.fy) * h
                            : t.y - c.anchor.fx * w;
    t.bottom = t.top + (c.rotate == 2 ? std::max(h, 0.0) : std::max(w, 0.0));
    its.push_back(Item(std::move(t)));
    if (!keeps.empty() && keeps.back().first == n) keeps.pop_back();
    return {};
}

// Works in two passes: the first measures the present fields and places them relative to the
// content area, the second draws each as a radio button sharing one group name and one data value.
Status Layouter::draw_group(const model::ExclGroup& g, Rect box, const Ctx& ctx, std::size_t depth,
                            std::uint64_t index) {
    if (g.common.border)
        if (auto r = draw_border(*g.common.border, box); !r) return r;
    const Ctx gc = ctx.with_som(g.common, index);
    std::optional<std::string> value;
    if (data && root) value = data_value_at(data::path::data_path(*root, gc.som));
    const std::string group = unique_name(g.common.name ? *g.common.name : "group", !g.common.name);
    const model::Margin& m = g.common.margin;
    const double ox = box.x + m.left, oy = box.y + m.top;
    const double cw = std::max(box.w - m.left - m.right, 0.0);
    struct Placed {
        std::size_t i;
        Rect r;
    };
    std::vector<Placed> placed;
    std::map<std::string, std::uint64_t> seen;
    std::vector<std::uint64_t> idx;
    // Numbers fields of the same name in template order: a, b, a gives 0, 0, 1. Absent fields are
    // counted too, so hiding one does not shift the data index of those after it.
    for (const model::Field& f : g.fields) idx.push_back(f.common.name ? seen[*f.common.name]++ : 0);
    double y = 0, px = 0, py = 0, row = 0;
    for (std::size_t i = 0; i < g.fields.size(); ++i) {
        const model::Field& f = g.fields[i];
        if (!field::present(f.common.presence)) continue;
        if (g.layout == model::Layout::Position) {
            const Size s = size_of(NodeRef(f), std::max(cw - f.common.x.value_or(0), 1.0), gc, depth + 1, idx[i]);
            placed.push_back({i, Rect{f.common.x.value_or(0) - s.w * f.common.anchor.fx,
                                      f.common.y.value_or(0) - s.h * f.common.anchor.fy, s.w, s.h}});
        } else if (g.layout == model::Layout::Tb) {
            const Size s = size_of(NodeRef(f), cw, gc, depth + 1, idx[i]);
            placed.push_back({i, Rect{0, y, s.w, s.h}});
            y += s.h;
        } else {
            const Size s = size_of(NodeRef(f), cw, gc, depth + 1, idx[i]);
            // Starts a new row when the field does not fit, with 0.05 allowed for rounding: at
            // width 100, a field of 50 after one of 60 moves down. The test px > 0 keeps a field
            // wider than the group from leaving an empty row before it.
            if (px > 0 && px + s.w > cw + 0.05) py += row, px = 0, row = 0;
            placed.push_back({i, Rect{px, py, s.w, std::max(s.h, 0.0)}});
            px += s.w;
            row = std::max(row, s.h);
        }
    }
    for (const Placed& p : placed) {
        const model::Field& f = g.fields[p.i];
        // narrow changes the screen and print members for this field. The lambda turns each early
        // return into a value, so the restoring lines below run on failure too.
        const Views saved = narrow(f.common);
        const auto body = [&]() -> Status {
            if (!screen && !print) return {};
            RadioSlot slot;
            // The button's on value is its first item or, when that is missing or blank, its
            // position in the template counted from 1, absent fields included: the third field
            // gets "3".
            slot.on = !f.items.empty() && !text::blank(f.items[0]) ? f.items[0] : fmt::format("{}", p.i + 1);
            slot.tooltip = f.tool_tip ? f.tool_tip : g.tool_tip;
            slot.group = group;
            // Compares the group's data value with the on value exactly, so without data no button
            // is selected.
            slot.selected = value && *value == slot.on;
            slot.required = g.required;
            const Rect r{p.r.x + ox, p.r.y + oy, p.r.w, p.r.h};
            return draw_field(f, r, gc, slot, idx[p.i]);
        };
        Status r = body();
        screen = saved.screen;
        print = saved.print;
        if (!r) return r;
    }
    return {};
}

// Draws one node into a rectangle the caller has already measured, and recurses for containers.
// The rectangle and index must come from the same measuring call, or the content may not fit the
// room given to it. Nodes nested deeper than kMaxDepth are left out without an error.
Status Layouter::draw_node(const model::Node& node, Rect rect, const Ctx& ctx, std::size_t depth,
                           std::uint64_t index) {
    if (depth > kMaxDepth) return {};
    const model::Common& c = node.common();
    // As in draw_group, the views are narrowed for this node and what lies below it, and the
    // lambda makes sure they are restored on each way out.
    const Views saved = narrow(c);
    const auto body = [&]() -> Status {
        if (!screen && !print) return {};
        if (const auto* a = node.as<model::Area>()) {
            const Ctx ac = ctx.with_som(c, index);
            const model::SomIndices idx = model::SomIndices::of(a->children);
            for (std::size_t i = 0; i < a->children.size(); ++i)
                if (auto r = draw_positioned_child(a->children[i], rect, ac, depth + 1, idx.indices[i]); !r)
                    return r;
            return {};
        }
        if (const auto* f = node.as<model::Field>()) {
            // The item count before drawing marks the start of this field's items, which
            // keep_whole needs along with the vertical room they fill.
            const std::size_t n = last_page_items();
            if (auto r = draw_field(*f, rect, ctx, std::nullopt, index); !r) return r;
            keep_whole(n, rect.y, rect.h);
            return {};
        }
        if (const auto* d = node.as<model::Draw>()) {
            if (c.border)
                if (auto r = draw_border(*c.border, rect); !r) return r;
            const Ctx dc = ctx.child(c);
            const Rect box = field::inset(rect, c.margin);
            const std::size_t n = last_page_items();
            const model::Value& v = d->value;
            if (v.text() || v.rich()) {
                const FontSpec font{dc.typeface, dc.size, dc.color, dc.scale, dc.bold, dc.italic, dc.underline};
                if (auto r = draw_value_text(v, box, font, field::para_of(dc, &c.para), ctx.som); !r) return r;
                keep_whole(n, rect.y, rect.h);
            } else if (const auto* img = v.image()) {
                if (auto r = draw_image(*img, box); !r) return r;
                keep_whole(n, rect.y, rect.h);
            } else if (const auto* line = v.line()) {
                const model::Edge& e = line->edge;
                // A hidden or zero-width line draws nothing, while a very thin one is raised to
                // 0.1 by the clamp below.
                if (e.presence == model::Presence::Visible && e.thickness > 0) {
                    items::Line l = line->slope_up ? segment(box.x, box.y + box.h, box.x + box.w, box.y)
                                                   : segment(box.x, box.y, box.x + box.w, box.y + box.h);
                    l.width = std::clamp(e.thickness, 0.1, 20.0);
                    l.color = e.color;
                    l.dash = dash_of(e);
                    return push(Item(l));
                }
            } else if (const auto* rc = v.rectangle()) {
                if (rc->arc) return draw_arc(*rc, box);
                return draw_border(rc->border, box);
            }
            return {};
        }
        if (const auto* g = node.as<model::ExclGroup>()) return draw_group(*g, rect, ctx, depth, index);
        const auto* s = node.as<model::Subform>();
        if (!s) return {};
        // A failing step() ends the drawing here, before the subform's border or children add
        // anything.
        if (auto r = step(); !r) return r;
        if (s->layout == model::Layout::Row)  // the row draws its own border
            return draw_row(*s, columns(*s, field::inset(rect, c.margin).w), rect, ctx, depth, index);
        if (c.border)
            if (auto r = draw_border(*c.border, rect); !r) return r;
        // The children see the subform's own context, while draw_row above is given the parent's
        // context and index instead.
        const Ctx nc = ctx.with_som(c, index);
        const Rect inner = field::inset(rect, c.margin);
        const model::SomIndices indices = model::SomIndices::of(s->children);
        switch (s->layout) {
            case model::Layout::Position:
                for (std::size_t i = 0; i < s->children.size(); ++i)
                    if (auto r = draw_positioned_child(s->children[i], inner, nc, depth + 1, indices.indices[i]); !r)
                        return r;
                return {};
            case model::Layout::Tb: {
                double y = inner.y;
                for (std::size_t i = 0; i < s->children.size(); ++i) {
                    const model::Node& child = s->children[i];
                    if (!takes_room(child)) continue;
                    // A subform child may stand for several instances. Instance j uses the child's
                    // index plus j for both measuring and drawing, so a base index of 1 with three
                    // instances reads 1, 2 and 3.
                    const std::size_t count = laid_out_instances(child.as<model::Subform>(), nc.som);
                    for (std::size_t j = 0; j < count; ++j) {
                        const Size sz = size_at(child, inner.w, nc, depth + 1, indices.indices[i] + j);
                        if (auto r = draw_node(child, Rect{inner.x, y, sz.w, sz.h}, nc, depth + 1,
                                               indices.indices[i] + j);
                            !r)
                            return r;
                        y += sz.h;
                    }
                }
                return {};
            }
            case model::Layout::Table: {
                // The column widths are worked out once for the whole table and passed to each
                // row, which keeps the cells aligned from row to row.
                const std::vector<double> cols = columns(*s, inner.w);
                double y = inner.y;
                for (std::size_t i = 0; i < s->children.size(); ++i) {
                    const model::Node& child = s->children[i];
                    if (!takes_room(child)) continue;
                    const auto* row = child.as<model::Subform>();
                    if (row && row->layout == model::Layout::Row) {
                        const std::size_t count = laid_out_instances(row, nc.som);
                        for (std::size_t j = 0; j < count; ++j) {
                            const std::uint64_t at = indices.indices[i] + j;
                            const double h = row_height(*row, cols, inner.w, nc, depth + 1, at);
                            if (auto r = draw_row(*row, cols, Rect{inner.x, y, inner.w, h}, nc, depth + 1, at); !r)
                                return r;
                            y += h;
                        }
                        continue;
                    }
                    // A child that is not a row takes the table's inner width as its limit and is
                    // placed once, below what came before.
                    const Size sz = size_at(child, inner.w, nc, depth + 1, indices.indices[i]);
                    if (auto r = draw_node(child, Rect{inner.x, y, sz.w, sz.h}, nc, depth + 1, indices.indices[i]); !r)
                        return r;
                    y += sz.h;
                }
                return {};
            }
            default: {
                // The remaining layouts flow their children. pack_instances decides the places,
                // and each placement names its node by a path of child index and instance, which
                // is walked again here to rebuild context and depth.
                const Packed packed = pack_instances(s->children, inner.w, nc, depth + 1, nc.som);
                for (const Placement& p : packed.placements) {
                    const std::vector<model::Node>* kids = &s->children;
                    Ctx pc = nc;
                    std::size_t d = depth + 1;
                    const model::Node* target = nullptr;
                    std::uint64_t at = 0;
                    // All steps but the last enter a subform, adding its name and a level. The
                    // path (2, 0), (1, 3) enters the first instance of child 2 and draws the
                    // fourth instance of its child 1 at depth + 2.
                    for (std::size_t k = 0; k < p.path.size() && kids; ++k) {
                        const auto [ci, inst] = p.path[k];
                        if (ci >= kids->size()) {
                            kids = nullptr;
                            break;
                        }
                        const model::SomIndices idx = model::SomIndices::of(*kids);
                        const model::Node& n = (*kids)[ci];
                        if (k + 1 == p.path.size()) {
                            target = &n;
                            at = idx.indices[ci] + inst;
                        } else if (const auto* set = n.as<model::Subform>()) {
                            pc = pc.with_som(set->common, idx.indices[ci] + inst);
                            ++d;
                            kids = &set->children;
                        } else {
                            kids = nullptr;
                        }
                    }
                    // A path that leaves the tree or passes through something other than a subform
                    // has no target and is skipped.
                    if (!target) continue;
                    // Placements are measured from the left, so the right-to-left layout mirrors
                    // them: in an inner width of 200, a node 50 wide at p.x = 0 starts 150 from
                    // the left.
                    const double x = s->layout == model::Layout::RlTb ? inner.x + inner.w - p.x - p.w
                                                                      : inner.x + p.x;
                    if (auto r = draw_node(*target, Rect{x, inner.y + p.y, p.w, p.h}, pc, d, at); !r) return r;
                }
                return {};
            }
        }
    };
    Status r = body();
    screen = saved.screen;
    print = saved.print;
    return r;
}

}  // namespace dovel_xfa::layout
