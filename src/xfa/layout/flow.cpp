// Flowing subforms down the content areas: top-to-bottom subforms, repeated
// instances, bordered sections, left-to-right packing, tables row by row,
// and the placing of each block at the cursor with its split across areas
// when it does not fit.
#include "xfa/layout/flow.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "xfa/data/path.h"
#include "xfa/layout.h"
#include "xfa/layout/common.h"

namespace dovel_xfa::layout {

namespace {

// A fill is enough, with no edge drawn. close_frame uses this to skip borders that would leave no
// mark, and so also the warning about dropping them.
bool draws_something(const model::Border& b) {
    if (b.presence != model::Presence::Visible) return false;
    if (b.fill) return true;
    return std::any_of(b.edges.begin(), b.edges.end(), [](const model::Edge& e) {
        return e.thickness > 0 && e.presence != model::Presence::Hidden;
    });
}

// The bottom margins of the open sections add up, since a split field must leave room for the
// margin of each section around it: insets of 5 and 3 keep 8 free.
double frames_reserve(const std::vector<Frame>& frames) {
    double r = 0;
    for (const Frame& f : frames) r += std::max(f.bottom_inset, 0.0);
    return r;
}

XfaError split_error() {
    return XfaError(std::string(kSplitTooOften));
}

}  // namespace

// Switches the views off for a node and returns the old flags, which the caller must put back when
// the node is done. The flags can only go from on to off here, so a visible child of a hidden
// section stays hidden. An explicit relevant setting decides printing; without one it follows
// visibility.
Views Layouter::narrow(const model::Common& node) {
    const Views saved{screen, print};
    if (node.relevant_other)
        warn_once(fmt::format(fmt::runtime(kOtherViews), *node.relevant_other));
    const bool visible = node.presence == model::Presence::Visible;
    const bool printable = node.relevant ? *node.relevant : visible;
    screen = screen && visible;
    print = print && printable;
    return saved;
}

// Lays out the instances of a flowed subform one below another. A given place fixes x and width
// inside a parent; without it the content area does. The index counts the first instance, and
// later ones follow on from it.
Status Layouter::flow_subform(const model::Node& node, Place place, const Ctx& ctx,
                              std::size_t depth, std::uint64_t first) {
    const auto* s = node.as<model::Subform>();
    if (!s) return {};
    const Views saved = narrow(s->common);
    // The work sits in a lambda so that its many returns, errors included, pass the lines below
    // that restore the views.
    const auto body = [&]() -> Status {
        // Too deep a nesting just ends here with nothing drawn, while too many steps stop the
        // layout with an error.
        if (depth > kMaxDepth) return {};
        if (steps > kMaxSteps) return std::unexpected(XfaError(std::string(kTooDeep)));
        if (auto r = break_before(s); !r) return r;
        const std::size_t n = laid_out_instances(s, ctx.som);
        const model::Margin& m = s->common.margin;
        for (std::size_t k = 0; k < n; ++k) {
            if (auto r = step(); !r) return r;
            const Ctx ic = ctx.with_som(s->common, first + k);
            double ax = 0, aw = 612;
            if (place) {
                ax = place->first, aw = place->second;
            } else if (area_state != AreaState::None) {
                ax = area.x, aw = area.w;
            }
            // The minimum is applied before the maximum, so the maximum wins if they conflict, and
            // the available width wins over both. A maximum of 0 means no limit. A width of 700 in
            // an area 540 wide becomes 540.
            double width = s->common.w ? *s->common.w : aw;
            if (s->common.min_w) width = std::max(width, *s->common.min_w);
            if (s->common.max_w && *s->common.max_w > 0) width = std::min(width, *s->common.max_w);
            width = std::min(std::max(width, 0.0), std::max(aw, 1.0));
            // A subform that doesn't flow is measured and placed as a single block. It gets the
            // outer context and its index, not the instance's context.
            if (!is_flowed(node)) {
                const Size size = size_at(node, width, ctx, depth, first + k);
                if (auto r = place_block(node, ax, width, size.h, ctx, depth, first + k, true); !r)
                    return r;
                continue;
            }
            // An instance is at least its minimum height, content or not: an
            // empty section still takes its room and moves on whole when the
            // room left here is too small for it.
            const double min_h = s->common.min_h ? std::max(*s->common.min_h, 0.0) : 0.0;
            if (min_h > 0 && area_state == AreaState::Used && cursor + min_h > area_bottom() + kEps &&
                min_h <= area.h + kEps)
                if (auto r = break_frames(min_h, false); !r) return r;
            // The place and height of the start are kept for the minimum height, which can be
            // applied at the end only if the instance finishes in the area where it began.
            const OpenedOn began_on = here();
            const double began_at = cursor;
            bool framed = false;
            // The frame remembers where the section's border starts and which item it must go
            // beneath, as the border's height is known only after the content. It is opened for
            // sections without a border too, because their margins count in frames_reserve.
            if (area_state != AreaState::None) {
                Frame f;
                f.border = s->common.border;
                f.x = ax, f.width = width;
                f.top_inset = m.top, f.right_inset = m.right, f.bottom_inset = m.bottom,
                f.left_inset = m.left;
                f.opened_on = here();
                f.start_y = cursor;
                f.start_items = last_page_items();
                frames.push_back(std::move(f));
                framed = true;
                // The top margin is added after start_y was taken, so the border encloses the
                // margin.
                if (m.top > 0) cursor += m.top;
            }
            const double x = ax + m.left;
            const double w = std::max(width - m.left - m.right, 1.0);
            if (s->layout == model::Layout::Table) {
                if (auto r = flow_table(*s, x, w, ic, depth); !r) return r;
            } else {
                // Indices are worked out over the full list of children, before those that take no
                // room are skipped, so a skipped child doesn't shift the paths of its siblings.
                const model::SomIndices indices = model::SomIndices::of(s->children);
                for (std::size_t c = 0; c < s->children.size(); ++c) {
                    const model::Node& child = s->children[c];
                    if (!takes_room(child)) continue;
                    auto r = is_flowed(child)
                                 ? flow_subform(child, std::pair{x, w}, ic, depth + 1,
                                                indices.indices[c])
                                 : flow_instances(child, x, w, ic, depth + 1, indices.indices[c]);
                    if (!r) return r;
                }
            }
            // The bottom margin has to be added before the frame is closed, as close_frame takes
            // the border's lower edge from the cursor.
            if (area_state != AreaState::None && m.bottom > 0) cursor += m.bottom;
            // A section begun at 100 with a minimum of 50 and content down to 120 moves the cursor
            // on to 150. The area then counts as used even if nothing was drawn in it.
            if (min_h > 0 && area_state != AreaState::None && here() == began_on &&
                cursor < began_at + min_h) {
                cursor = began_at + min_h;
                area_state = AreaState::Used;
            }
            if (framed)
                if (auto r = close_frame(); !r) return r;
        }
        return break_after(s);
    };
    Status r = body();
    screen = saved.screen;
    print = saved.print;
    return r;
}

// Takes the innermost frame off the stack and draws its border in the pieces gathered for it.
// Frames must close in the reverse order of their opening; the pop happens first so that a frame
// without a border leaves the stack as well.
Status Layouter::close_frame() {
    Frame f = std::move(frames.back());
    frames.pop_back();
    if (!f.border || !draws_something(*f.border)) return {};
    // The lower edge stops at the area's bottom, but gives up no more than the bottom margin. With
    // the bottom at 700 and the cursor at 710, a margin of 15 gives 700, while a margin of 5 gives
    // 705, just below the content.
    const double level = std::max(std::min(cursor, area_bottom()), cursor - f.bottom_inset);
    if (f.opened_on == here()) {
        // A section with nothing drawn gets no piece here. A split field counts as content because
        // its continued part may add no items of its own.
        const bool drew = f.holds_split_field || last_page_items() > f.start_items;
        if (drew && level - f.start_y >= kEps)
            f.pieces.push_back(BorderPiece{pages.empty() ? 0 : pages.size() - 1, f.start_items,
                                           Rect{f.x, f.start_y, f.width, level - f.start_y}});
    } else {
        // The frame was last recorded in another place than the current one, so its start can't be
        // paired with this cursor to form a piece.
        f.overflowed = true;
    }
    // A border that can't be placed around its content in full is left out altogether, with a
    // warning, rather than drawn in part.
    if (f.overflowed) {
        warn_once(kBorderDropped);
        return {};
    }
    // Inserting items shifts those behind them. Going from the last piece to the first keeps the
    // stored positions of the pieces still to come valid.
    for (auto p = f.pieces.rbegin(); p != f.pieces.rend(); ++p)
        if (auto r = insert_border(*f.border, *p); !r) return r;
    return {};
}

Status Layouter::break_before(const model::Subform* subform) {
    if (!subform || !subform->break_before || area_state == AreaState::None) return {};
    // At the untouched start of content area 0 a break would only leave an empty page behind.
    // Without an area there is nothing to break from.
    if (area_state == AreaState::Fresh && area.content_area == 0) return {};
    return break_frames(0, true);
}

// Both callers run this once after the last instance, so it doesn't separate the instances from
// one another.
Status Layouter::break_after(const model::Subform* subform) {
    if (!subform || !subform->break_after) return {};
    return break_frames(0, true);
}

// Places a node that is a block of its own, once per instance. A node that isn't a subform counts
// as one instance and has no breaks, since the helpers accept a null subform.
Status Layouter::flow_instances(const model::Node& node, double x, double width, const Ctx& ctx,
                                std::size_t depth, std::uint64_t first) {
    const auto* subform = node.as<model::Subform>();
    const std::size_t n = laid_out_instances(subform, ctx.som);
    // A subform placed as one block (a fixed height, positioned content)
    // breaks the page as a flowed one does.
    if (auto r = break_before(subform); !r) return r;
    for (std::size_t k = 0; k < n; ++k) {
        if (auto r = step(); !r) return r;
        const Size size = size_at(node, width, ctx, depth, first + k);
        if (auto r = place_block(node, x, size.w, size.h, ctx, depth, first + k, true); !r)
            return r;
    }
    return break_after(subform);
}

// Gives the number of instances to lay out and warns when the data holds more rows than that.
// Without a form root the subform serves as its own root and is counted without data.
std::size_t Layouter::laid_out_instances(const model::Subform* subform,
                                         std::string_view parent_som) {
    if (!subform) return 1;
    if (!root) return subform_instances(*subform, nullptr, *subform, parent_som);
    const std::size_t n = subform_instances(*root, data, *subform, parent_som);
    const model::Occur& o = subform->occur;
    // No warning is due without data or without a name to count rows by, nor for a subform limited
    // to a single instance.
    if (!data || !subform->common.name || o.max == std::optional<std::uint64_t>(1)) return n;
    const std::uint64_t rows =
        data->count(data::path::data_path(*root, parent_som), *subform->common.name);
    if (rows > n) {
        // The note about the program's own cap is added only if the template's maximum isn't what
        // cut the rows. With a maximum of 5, 8 rows and 5 laid out, the note is left out.
        const std::string suffix = o.max && *o.max <= n
                                       ? std::string()
                                       : fmt::format(fmt::runtime(kRowsCap), kMaxInstances);
        warn_once(fmt::format(fmt::runtime(kRowsCut), *subform->common.name, rows, n, suffix));
    }
    return n;
}

// Positions start from 0, 0, so the caller has to add the container's own origin. The height
// includes the last row, which pack_into leaves open.
Packed Layouter::pack_instances(const std::vector<model::Node>& children, double width,
                                const Ctx& ctx, std::size_t depth, std::string_view som) {
    Packed out;
    std::vector<std::pair<std::size_t, std::size_t>> path;
    double x = 0, y = 0, row_height = 0;
    pack_into(children, width, ctx, depth, som, path, x, y, row_height, out.placements);
    out.height = y + row_height;
    return out;
}

// Fills rows from left to right. The cursor, the row height and the path are shared with the
// recursive calls, so members of a nested set continue in the row of their neighbours instead of
// starting one of their own.
void Layouter::pack_into(const std::vector<model::Node>& children, double width, const Ctx& ctx,
                         std::size_t depth, std::string_view som,
                         std::vector<std::pair<std::size_t, std::size_t>>& path, double& x,
                         double& y, double& row_height, std::vector<Placement>& out) {
    if (depth > kMaxDepth) return;
    const model::SomIndices indices = model::SomIndices::of(children);
    for (std::size_t i = 0; i < children.size(); ++i) {
        const model::Node& child = children[i];
        if (!takes_room(child)) continue;
        const auto* sub = child.as<model::Subform>();
        const std::size_t count = sub ? subform_instances(root ? *root : *sub, data, *sub, som) : 1;
        for (std::size_t j = 0; j < count; ++j) {
            // Each packed instance is a step: nested sets cannot multiply
            // the work past the layout's limit.
            if (++steps > kMaxSteps) return;
            path.emplace_back(i, j);
            // A set has no box: its children are packed as if they stood in its place, but with
            // the set's own SOM path and one more pair on the path of child and instance numbers.
            if (sub && sub->from_set) {
                const Ctx sc = ctx.with_som(sub->common, indices.indices[i] + j);
                pack_into(sub->children, width, sc, depth + 1, sc.som, path, x, y, row_height, out);
            } else {
                const Size size = size_at(child, width, ctx, depth, indices.indices[i] + j);
                // A new row starts only if something stands in this one, so a block wider than the
                // row still gets a place. In a row 200 wide, a block of 60 at x 150 would end at
                // 210 and wraps to the next.
                if (x > 0 && x + size.w > width + 0.05) {
                    y += row_height;
                    x = 0;
                    row_height = 0;
                }
                out.push_back(Placement{path, x, y, size.w, std::max(size.h, 0.0)});
                x += size.w;
                row_height = std::max(row_height, size.h);
            }
            // The pop matches the push above, which leaves the path as the next instance and the
            // calling level expect it.
            path.pop_back();
        }
    }
}

// Places a table child by child: rows share one set of column widths, other children take the full
// width. A row that doesn't fit moves on whole, and the leader row, if the table names one, is
// drawn again above it.
Status Layouter::flow_table(const model::Subform& table, double x, double width, const Ctx& ctx,
                            std::size_t depth) {
    const std::vector<double> cols = columns(table, width);
    const model::SomIndices indices = model::SomIndices::of(table.children);
    const model::Subform* header = nullptr;
    std::uint64_t header_index = 0;
    // The leader is the first child with the given name that is laid out as a row. It is also an
    // ordinary child and is drawn in its normal place as well.
    if (table.overflow_leader)
        for (std::size_t i = 0; i < table.children.size() && !header; ++i) {
            const auto* s = table.children[i].as<model::Subform>();
            if (s && s->common.name == table.overflow_leader && s->layout == model::Layout::Row)
                header = s, header_index = indices.indices[i];
        }
    const double header_h =
        header ? row_height(*header, cols, width, ctx, depth + 1, header_index) : 0;
    // A row is drawn in one piece even if it is taller than the area. When it runs past the
    // bottom, the frames around it are marked so that their borders are dropped.
    const auto mark_overflow = [&] {
        if (cursor > area_bottom() + kEps)
            for (Frame& f : frames) f.overflowed = true;
    };
    for (std::size_t i = 0; i < table.children.size(); ++i) {
        const model::Node& child = table.children[i];
        if (!takes_room(child)) continue;
        const std::uint64_t e = indices.indices[i];
        const auto* row = child.as<model::Subform>();
        if (is_flowed(child)) {
            if (auto r = flow_subform(child, std::pair{x, width}, ctx, depth + 1, e); !r) return r;
            continue;
        }
        if (!row || row->layout != model::Layout::Row) {
            if (auto r = flow_instances(child, x, width, ctx, depth + 1, e); !r) return r;
            continue;
        }
        const std::size_t n = laid_out_instances(row, ctx.som);
        for (std::size_t k = 0; k < n; ++k) {
            if (auto r = step(); !r) return r;
            const double h = row_height(*row, cols, width, ctx, depth + 1, e + k);
            if (area_state == AreaState::Used && cursor + h > area_bottom() + kEps) {
                const bool repeat = header && row != header;
                // The room asked for includes the repeated header, or the row could be left
                // without space beneath it. A row of 30 with a header of 20 asks for 50. A row
                // taller than a whole area just moves to the next one. The leader row itself isn't
                // preceded by a copy.
                auto r = h <= area.h + kEps ? break_frames(h + (repeat ? header_h : 0), false)
                                            : next_area();
                if (!r) return r;
                if (repeat) {
                    if (auto d = draw_row(*header, cols, Rect{x, cursor, width, header_h}, ctx,
                                          depth + 1, header_index);
                        !d)
                        return d;
                    cursor += header_h;
                    mark_overflow();
                }
            }
            // Without an area the row is drawn at 0 and the cursor stays put.
            const double top = area_state == AreaState::None ? 0 : cursor;
            if (auto r = draw_row(*row, cols, Rect{x, top, width, h}, ctx, depth + 1, e + k); !r)
                return r;
            if (area_state != AreaState::None) {
                cursor += h;
                area_state = AreaState::Used;
            }
            mark_overflow();
        }
    }
    return {};
}

// Given widths are used as they are, not stretched to the table. Otherwise the width is shared
// equally by the largest number of children found in a subform: 300 with three cells gives 100
// each. Starting from 1 avoids dividing by zero in an empty table.
std::vector<double> Layouter::columns(const model::Subform& table, double width) const {
    if (!table.column_widths.empty()) return table.column_widths;
    std::size_t n = 1;
    for (const model::Node& c : table.children)
        if (const auto* s = c.as<model::Subform>()) n = std::max(n, s->children.size());
    return std::vector<double>(n, width / static_cast<double>(n));
}

// Measures a row without drawing it. flow_table needs the height to decide on a break, and
// draw_row calls this again for the cell positions.
RowMeasure Layouter::cells(const model::Subform& row, const std::vector<double>& cols, double width,
                           const Ctx& ctx, std::size_t depth) {
    const Ctx rc = ctx.child(row.common);
    const model::SomIndices indices = model::SomIndices::of(row.children);
    RowMeasure m;
    std::size_t col = 0;
    double xoff = 0, tallest = 0;
    for (std::size_t i = 0; i < row.children.size(); ++i) {
        const model::Node& cell = row.children[i];
        if (!takes_room(cell)) continue;
        const model::Common& c = cell.common();
        const std::size_t span = c.col_span;
        double w = 0;
        if (col < cols.size()) {
            // A span is cut to the columns left: with widths 50, 60, 70, column 1 and a span of 5,
            // the end is 3 and the cell is 130 wide. Limiting the span before adding keeps a huge
            // one from overflowing.
            const std::size_t end = col + std::min(span, cols.size() - col);
            for (std::size_t k = col; k < end; ++k) w += cols[k];
        } else {
            // A cell beyond the last column uses its own width, or what the row has left.
            w = c.w ? *c.w : std::max(width - xoff, 1.0);
        }
        double h = 0;
        const auto* sub = cell.as<model::Subform>();
        const bool flowing =
            sub && (sub->layout == model::Layout::Tb || sub->layout == model::Layout::LrTb ||
                    sub->layout == model::Layout::RlTb || sub->layout == model::Layout::Table);
        // A flowing cell with a set height is measured by its content instead, so the row grows
        // with its text. Its maximum height still applies.
        if (sub && c.h && flowing) {
            const double inner = std::max(w - c.margin.left - c.margin.right, 1.0);
            const Ctx own = rc.with_som(c, indices.indices[i]);
            h = content_height(NodeRef(cell), inner, own, own.som, rc, depth) +
                c.margin.top + c.margin.bottom;
            if (c.max_h && *c.max_h > 0) h = std::min(h, *c.max_h);
        } else {
            h = size_at(cell, w, rc, depth, indices.indices[i]).h;
        }
        h = std::max(h, 0.0);
        m.cells.push_back(CellBox{i, xoff, 0, w, h});
        tallest = std::max(tallest, h);
        col += span;
        xoff += w;
    }
    const model::Common& r = row.common;
    // A set row height wins over the tallest cell. After that the minimum is applied and then the
    // maximum, where 0 means no limit.
    double height = r.h ? *r.h : tallest + r.margin.top + r.margin.bottom;
    if (r.min_h) height = std::max(height, *r.min_h);
    if (r.max_h && *r.max_h > 0) height = std::min(height, *r.max_h);
    m.height = std::max(height, 0.0);
    return m;
}

double Layouter::row_height(const model::Subform& row, const std::vector<double>& cols,
                            double width, const Ctx& ctx, std::size_t depth, std::uint64_t index) {
    return cells(row, cols, width, ctx.with_som(row.common, index), depth).height;
}

Status Layouter::draw_row(const model::Subform& row, const std::vector<double>& cols, Rect box,
                          const Ctx& ctx, std::size_t depth, std::uint64_t index) {
    if (depth > kMaxDepth) return {};
    const Views saved = narrow(row.common);
    const auto body = [&]() -> Status {
        // A row hidden in both views draws nothing, but flow_table still moves the cursor by its
        // height, so the gap remains.
        if (!screen && !print) return {};
        const Ctx rc = ctx.with_som(row.common, index);
        // The border goes first so that the cells lie on top of it.
        if (row.common.border)
            if (auto r = draw_border(*row.common.border, box); !r) return r;
        const model::Margin& m = row.common.margin;
        const Rect inner{box.x + m.left, box.y + m.top, std::max(box.w - m.left - m.right, 0.0),
                         std::max(box.h - m.top - m.bottom, 0.0)};
        const RowMeasure measure = cells(row, cols, inner.w, rc, depth);
        const model::SomIndices indices = model::SomIndices::of(row.children);
        for (const CellBox& c : measure.cells) {
            if (c.child >= row.children.size()) continue;
            // Cells are stretched to the row's inner height rather than their own measured one, so
            // borders of nebouring cells line up.
            const Rect r{inner.x + c.x, inner.y, c.w, inner.h};
            if (auto d =
                    draw_node(row.children[c.child], r, rc, depth + 1, indices.indices[c.child]);
                !d)
                return d;
        }
        return {};
    };
    Status r = body();
    screen = saved.screen;
    print = saved.print;
    return r;
}

// Draws one block at the cursor and deals with what doesn't fit: the block moves on whole, is
// divided by split_block, or continues as empty boxes if it is an empty text field. The loop runs
// at most twice, since the second pass has retry switched off.
Status Layouter::place_block(const model::Node& node, double x, double w, double h, const Ctx& ctx,
                             std::size_t depth, std::uint64_t index, bool split_ok) {
    const double h0 = std::max(h, 0.0);
    const auto* field = node.as<model::Field>();
    const auto* sub = node.as<model::Subform>();
    bool retry = field && split_ok;
    for (;;) {
        const bool none = area_state == AreaState::None;
        double bottom = area_bottom();
        double cur = none ? 0 : cursor;
        const double area_h = none ? kNoAreaBottom : area.h;
        // A text field without a set height that isn't kept intact may be cut across areas instead
        // of moving on whole.
        const bool growable = retry && field->ui == model::UiKind::TextEdit && field->multi_line &&
                              !field->common.h && !field->keep_intact;
        const bool row_flow =
            !growable && sub &&
            (sub->layout == model::Layout::LrTb || sub->layout == model::Layout::RlTb) &&
            !sub->common.h;
        // Moving helps only if something already stands in this area and the block fits into an
        // empty one. A taller block stays and is split after drawing.
        if (!growable && !row_flow && cur + h > bottom + kEps && h <= area_h + kEps &&
            area_state == AreaState::Used) {
            // The block keeps its place within the area it moves to: an area
            // beside the first one has another x.
            const double from_x = area.x;
            if (auto r = break_frames(h, false); !r) return r;
            bottom = area_bottom();
            cur = area_state == AreaState::None ? 0 : cursor;
            if (area_state != AreaState::None) x += area.x - from_x;
        }
        // Items from this position on belong to the block, which is how the rest of the function
        // finds, divides or removes them.
        const std::size_t first = last_page_items();
        const bool saving = growable && cur + h > bottom + kEps;
        // Drawing a field uses up names and counts. These copies let the attempt be undone if the
        // field turns out not to be one that can continue; the name tables are copied only when
        // that may be needed.
        const std::size_t saved_fields = fields, saved_objects = objects;
        std::map<std::string, std::size_t> saved_counters;
        std::set<std::string> saved_names;
        if (saving) saved_counters = name_counters, saved_names = names_given;
        // Both are filled by the drawing that follows, and leftovers from an earlier block would
        // point at the wrong items.
        keeps.clear();
        border_range.reset();
        if (auto r = draw_node(node, Rect{x, cur, w, h0}, ctx, depth, index); !r) return r;
        const double block_bottom = cur + h;
        const auto drawn_border = border_range;
        const double page_limit =
            pages.empty() ? std::numeric_limits<double>::infinity() : pages.back().height + kEps;
        // Content may reach below the block's own height, so the lowest drawn item is looked for
        // too. Passing the area's bottom is tolerated for such content; passing the page's edge
        // leads to a split.
        double lowest = block_bottom;
        if (!pages.empty())
            for (std::size_t i = first; i < pages.back().items.size(); ++i)
                if (const auto e = common::extent(pages.back().items[i]);
                    e && !std::isnan(e->second))
                    lowest = std::max(lowest, e->second);
        if (block_bottom <= bottom + kEps && lowest <= page_limit) {
            keeps.clear();
            if (area_state != AreaState::None) {
                cursor += h0;
                area_state = AreaState::Used;
                if (cursor > bottom + kEps)
                    for (Frame& f : frames) f.overflowed = true;
            }
            return {};
        }
        const items::Widget* starter = nullptr;
        if (growable && !pages.empty()) {
            // The field can be continued only if its widget is empty and one line fits above the
            // margins of the open sections. At size 10 that takes 12 units.
            const double limit = bottom - frames_reserve(frames);
            for (std::size_t i = first; i < pages.back().items.size() && !starter; ++i) {
                const items::Widget* wd = pages.back().items[i].widget();
                if (wd && (!wd->value || text::blank(*wd->value)) &&
                    wd->rect.y + std::max(1.2 * wd->style.size, 1.0) <= limit)
                    starter = wd;
            }
        }
        if (!saving) return split_block(first, cur, lowest, row_flow);
        if (!starter) {
            if (!pages.empty()) {
                auto& its = pages.back().items;
                // The attempt is taken back: its items are removed and counts and names restored,
                // so the second drawing gets the same field name. With retry off, the field is
                // then handled as an ordinary block and may move to the next area whole.
                its.erase(its.begin() + static_cast<std::ptrdiff_t>(std::min(first, its.size())),
                          its.end());
            }
            fields = saved_fields, objects = saved_objects;
            name_counters = std::move(saved_counters), names_given = std::move(saved_names);
            keeps.clear();
            retry = false;
            continue;
        }
        // The field continues across areas as empty boxes.
        keeps.clear();
        // The path is copied because the items the pointer leads to are removed or moved out of
        // the page just below.
        const std::string som = starter->som;
        std::optional<model::Border> own_border;
        // The border drawn around the whole field would be cut open at the area's end. It is
        // removed here and drawn again as a closed border around each part, from the pieces that
        // split_block records.
        if (drawn_border && drawn_border->first >= first && !pages.empty()) {
            auto& its = pages.back().items;
            const auto [s, e] = *drawn_border;
            if (s < e && e <= its.size()) {
                its.erase(its.begin() + static_cast<std::ptrdiff_t>(s),
                          its.begin() + static_cast<std::ptrdiff_t>(e));
                own_border = field->common.border;
            }
        }
        splitting = Splitting{som, {}, Rect{x, cur, w, h0}};
        auto r = split_block(first, cur, lowest, false);
        // The splitting state is cleared before the result is tested, so an error doesn't leave it
        // set for a later block.
        Splitting done = std::move(*splitting);
        splitting.reset();
        if (!r) return r;
        if (own_border)
            for (auto p = done.pieces.rbegin(); p != done.pieces.rend(); ++p)
                if (auto b = insert_border(*own_border, *p); !b) return b;
        return {};
    }
}

namespace {

// An empty box continuing a split field in later areas.
struct Continuation {
    std::optional<model::Color> border_color, background;
    double border_width = 0;
    std::uint8_t border_style = 0;
    double x = 0, width = 0;
    // Both are in the coordinates of the undivided block, like the items still waiting; the shift
    // to the page comes when the pieces are pushed.
    double top = 0, remaining = 0;
};

// The fill goes in first so that the lines lie over it. Lines are drawn half their thickness
// inside the edge: 2 thick on a box from 10 to 110 puts the sides at 11 and 109, and the stroke
// stays within the box.
void continuation_items(const Continuation& c, double h, std::vector<Item>& out) {
    if (c.background) out.emplace_back(items::Fill{Rect{c.x, c.top, c.width, h}, *c.background});
    if (!c.border_color || c.border_style == 0) return;
    const double t = std::max(c.border_width, 0.0), half = t / 2;
    const double left = c.x + half, right = c.x + c.width - half, lower = c.top + h - half,
                 upper = c.top + half;
    const auto line = [&](double x1, double y1, double x2, double y2) {
        out.emplace_back(items::Line{x1, y1, x2, y2, t, *c.border_color, items::Dash::Solid});
    };
    if (c.border_style == 1) {
        line(left, upper, right, upper);
        line(right, upper, right, lower);
        line(right, lower, left, lower);
        line(left, lower, left, upper);
    } else {
        line(left, lower, right, lower);
    }
}

}  // namespace

// Takes the block's items off the page and hands them out again area by area. Waiting items keep
// the coordinates they were drawn with; dx and dy turn these into page positions when a part is
// placed. Each pass picks a cut line, places what lies above it and carries the rest to the next
// area.
Status Layouter::split_block(std::size_t first, double y, double lowest, bool row_flow) {
    if (pages.empty() || pages.back().items.size() < first) return {};
    std::vector<flow::WorkItem> work;
    {
        auto& its = pages.back().items;
        work.reserve(its.size() - first);
        for (std::size_t i = first; i < its.size(); ++i)
            work.push_back(flow::WorkItem{std::move(its[i]), std::nullopt});
        its.erase(its.begin() + static_cast<std::ptrdiff_t>(first), its.end());
    }
    // A kept block taller than a whole area couldn't be placed anywhere, so it loses its
    // protection and is divided like the rest.
    const double keep_limit = (area_state == AreaState::None ? kNoAreaBottom : area.h) + kEps;
    for (const KeepBlock& kb : std::exchange(keeps, {})) {
        if (kb.first < first || kb.bottom - kb.top > keep_limit) continue;
        const std::size_t a = kb.first - first, e = kb.end >= first ? kb.end - first : 0;
        if (a < e && e <= work.size())
            for (std::size_t i = a; i < e; ++i) work[i].keep = std::pair{kb.top, kb.bottom};
    }
    const bool split = splitting.has_value();
    const std::string split_som = split ? splitting->som : std::string();
    const Rect field = split ? splitting->rect : Rect{};
    const double field_top = field.y, field_bottom = field.y + field.h;
    const double start_x = area_state == AreaState::None ? 0 : area.x;
    double dx = 0, dy = 0;
    // Items are charged against the step limit on each pass, which bounds the work when a block is
    // cut again and again.
    steps += work.size();
    if (steps > kMaxSteps) return std::unexpected(split_error());
    const bool flowing = split || row_flow;
    double top = y;
    bool first_pass = true;
    std::optional<Continuation> cont;
    const double reserve = frames_reserve(frames);
    for (;;) {
        const bool none = area_state == AreaState::None;
        const double ay = none ? 0 : area.y, ah = none ? kNoAreaBottom : area.h;
        // The area's bottom is expressed in the block's coordinates. For an area at 50 with height
        // 700 and dy 650 it is 1400, which is 700 below the place where this part starts.
        double usable = ay + ah + dy;
        if (split) {
            usable = ay + ah - reserve + dy;
            // The margins of the sections may use up the whole area. The reserve is then given up,
            // and if there is still no room the part starts at the area's top, so that the loop
            // moves forward. The section borders can't enclose this and are dropped.
            if (!first_pass && top + kEps >= usable) {
                usable = ay + ah + dy;
                if (top + kEps >= usable) {
                    dy = top - ay;
                    usable = top + ah;
                }
                for (Frame& f : frames) f.overflowed = true;
            }
        }
        // In an area less than 1 high the cut stays infinite: everything is placed here, as
        // cutting could go on without progress.
        double cut = std::numeric_limits<double>::infinity();
        if (ah >= 1.0) {
            // A line that crosses no item is best. If there is none below the start, a block in a
            // partly used area moves on whole by cutting at its top; at the top of an area that
            // would repeat for ever, so items are cut at the bottom instead.
            const double brk = flow::lowest_break(usable, work, split ? &split_som : nullptr);
            if (brk > top + kEps)
                cut = brk;
            else if (first_pass && area_state == AreaState::Used && top > ay + kEps)
                cut = top;
            else
                cut = usable;
        }
        std::vector<Item> current;
        std::vector<flow::WorkItem> next;
        // An open box is drawn down to the cut or to its end, whichever comes first, and what
        // remains starts at the cut in the next area.
        if (cont) {
            const double h = std::min(cut, cont->top + cont->remaining) - cont->top;
            if (h > kEps) continuation_items(*cont, std::max(h, 0.0), current);
            if (cont->top + cont->remaining <= cut + kEps) {
                cont.reset();
            } else {
                const double old_bottom = cont->top + cont->remaining;
                cont->top = std::max(cut, cont->top);
                cont->remaining = std::max(old_bottom - cont->top, 0.0);
            }
        }
        for (flow::WorkItem& wi : work) {
            // Three cases for the split field's widget: it ends above the cut and stays, it lacks
            // room for one line and moves on whole, or it is shortened to the cut and the rest
            // becomes an empty box. At size 10 a widget at 690 with the cut at 700 moves on, as it
            // needs 12.
            items::Widget* wd = split ? wi.item.widget() : nullptr;
            if (wd && wd->som == split_som) {
                const double wb = wd->rect.y + wd->rect.h;
                if (wb <= cut + kEps) {
                    current.push_back(std::move(wi.item));
                } else if (wd->rect.y + std::max(1.2 * wd->style.size, 1.0) > cut) {
                    next.push_back(std::move(wi));
                } else {
                    cont = Continuation{wd->border_color,
                                        wd->background,
                                        wd->border_width,
                                        wd->border_style,
                                        wd->rect.x,
                                        wd->rect.w,
                                        cut,
                                        std::max(wb - cut, 0.0)};
                    wd->rect.h = cut - wd->rect.y;
                    current.push_back(std::move(wi.item));
                }
            } else if (wi.keep) {
                if (cut - kEps > wi.keep->first)
                    current.push_back(std::move(wi.item));
                else
                    next.push_back(std::move(wi));
            } else {
                // Other items are divided at the line and may yield a part on either side or on
                // both.
                auto [up, down] = common::divide(wi.item, cut);
                if (up) current.push_back(std::move(*up));
                if (down) next.push_back(flow::WorkItem{std::move(*down), std::nullopt});
            }
        }
        if (split && !pages.empty()) {
            const double h = std::min(field_bottom, cut) - std::max(field_top, top);
            if (h > kEps) {
                // The position is taken before this part's items are pushed, so the border will
                // later lie beneath them. The rectangle is already shifted to the page.
                splitting->pieces.push_back(BorderPiece{
                    pages.size() - 1, last_page_items(),
                    Rect{field.x + dx, std::max(field_top, top) - dy, field.w, std::max(h, 0.0)}});
                if (area_state != AreaState::None)
                    for (Frame& f : frames)
                        if (f.opened_on == here()) f.holds_split_field = true;
            }
        }
        if (!pages.empty())
            for (Item& i : current)
                pages.back().items.push_back(common::moved(std::move(i), dx, -dy));
        // A split field isn't finished while its box reaches below the cut, even with no items
        // left, since its border still needs a part in the next area.
        if (next.empty() && !cont && !(split && field_bottom > cut + kEps)) {
            const double lowest_here = lowest - dy;
            if (area_state != AreaState::None) {
                cursor = std::max(cursor, std::min(area_bottom(), lowest_here));
                area_state = AreaState::Used;
            }
            if (lowest_here > area_bottom() + kEps)
                for (Frame& f : frames) f.overflowed = true;
            return {};
        }
        work = std::move(next);
        double new_top = 0;
        if (flowing) {
            if (area_state != AreaState::None) {
                // The cursor is moved down to the cut before the break, so the section frames see
                // how far this area was filled.
                cursor = std::max(cursor, std::min(area_bottom(), cut - dy));
                if (split) area_state = AreaState::Used;
            }
            const double still = std::max(lowest - cut, 0.0);
            // Packed rows ask for room for the whole remainder, but only if one area could hold
            // it.
            const double need = row_flow && still <= ah + kEps ? still : 0;
            if (auto r = break_frames(need, false); !r) return r;
            new_top = area_state == AreaState::None ? 0 : cursor;
        } else {
            if (auto r = next_area(); !r) return r;
            new_top = area_state == AreaState::None ? 0 : area.y;
        }
        const double new_x = area_state == AreaState::None ? 0 : area.x;
        // The sideways shift is measured from the area where the block began, because the items
        // still have their first coordinates.
        dx = new_x - start_x;
        // The cut line lands on the new top: with a cut at 700 and a top at 50 the shift is 650,
        // and an item at 710 appears at 60.
        dy = cut - new_top;
        steps += work.size();
        if (steps > kMaxSteps) return std::unexpected(split_error());
        top = cut;
        first_pass = false;
    }
}

// To be called after drawing, with the item count from before it. A block that added nothing isn't
// recorded.
void Layouter::keep_whole(std::size_t first, double top, double height) {
    const std::size_t n = last_page_items();
    if (n > first) keeps.push_back(KeepBlock{first, n, top, top + height});
}

// The border is drawn at the end of the current page, then its items are moved to the stored page
// and position. This puts it beneath content that was drawn first. If the stored page doesn't
// exist, the items are discarded.
Status Layouter::insert_border(const model::Border& border, const BorderPiece& piece) {
    const std::size_t before = last_page_items();
    if (auto r = draw_border(border, piece.rect); !r) return r;
    if (pages.empty()) return {};
    auto& its = pages.back().items;
    const auto from = its.begin() + static_cast<std::ptrdiff_t>(std::min(before, its.size()));
    std::vector<Item> made(std::make_move_iterator(from), std::make_move_iterator(its.end()));
    its.erase(from, its.end());
    if (piece.page >= pages.size()) return {};
    auto& dst = pages[piece.page].items;
    const std::size_t at = std::min(piece.at, dst.size());
    dst.insert(dst.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(made.begin()),
               std::make_move_iterator(made.end()));
    return {};
}

}  // namespace dovel_xfa::layout

namespace dovel_xfa::layout::flow {

// Finds the lowest line at or above the bottom that cuts through none of the items or kept blocks.
// The result may lie above the block's start when one item spans everything; split_block tests for
// that.
double lowest_break(double usable_bottom, const std::vector<WorkItem>& work,
                    const std::string* split_som) {
    std::vector<std::pair<double, double>> candidates;
    for (const WorkItem& w : work) {
        std::optional<std::pair<double, double>> e = w.keep;
        if (!e) {
            const items::Widget* wd = w.item.widget();
            // The split field's own widgets may be cut at any height and so don't push the line
            // up.
            if (split_som && wd && wd->som == *split_som) continue;
            e = common::extent(w.item);
        }
        // Items that begin at or below the bottom go to the next area anyway and needn't be looked
        // at.
        if (e && e->first < usable_bottom - kEps) candidates.push_back(*e);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        return common::total_order_key(a.first) > common::total_order_key(b.first);
    });
    // With tops in falling order one pass is enough: items already passed start at or below the
    // new line. For a bottom of 100 and items 90-110, 70-95 and 10-60, the line goes to 90, then
    // to 70, and stays there.
    double line = usable_bottom;
    for (const auto& [top, bottom] : candidates)
        if (top < line - kEps && bottom > line + kEps) line = top;
    return line;
}

}  // namespace dovel_xfa::layout::flow
