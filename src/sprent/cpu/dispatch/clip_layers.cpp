/*
 * Records clip layers as commands in wide tiles of 256 × 4 pixels. Opening a clip walks its strips
 * across the clip's box: tiles the strips touch get a buffer, tiles outside the shape a zero clip,
 * and tiles inside a filled gap are left alone. Closing it repeats the walk from the strips saved
 * on the clip stack, adds the coverage commands and undoes each push. The two walks must visit
 * tiles alike, and clips must close in reverse order of opening, or the counts and layer stacks of
 * the tiles no longer match.
 */
#include "sprent/cpu/dispatch/clip_layers.h"

#include <algorithm>

#include "sprent/common/fault.h"

namespace sprent_cpu::dispatch::clip_layers {

namespace coarse = sprent_common::coarse;
using sprent_common::internal_fault;
using sprent_common::strip::Strip;

namespace {

std::uint32_t div_up(std::uint32_t v, std::uint32_t d) { return (v + d - 1) / d; }

// The width in pixels comes from the coverage values stored before the next strip starts, 4 to a
// column: indices 40 and 72 give 8 columns. A lower next index gives 0, not an unsigned wrap. The
// last strip of a list has no successor, so the loops here stop one short.
std::uint32_t strip_width(const Strip& s, const Strip& next) {
    return next.alpha_idx() >= s.alpha_idx() ? (next.alpha_idx() - s.alpha_idx()) / 4 : 0;
}

coarse::WideTilesBbox whole_grid(const coarse::Wide& wide) {
    return {{0, 0, wide.width_tiles(), wide.height_tiles()}};
}

std::size_t tile_index(const coarse::Wide& wide, std::uint32_t col, std::uint32_t row) {
    return std::size_t(row) * wide.width_tiles() + col;
}

// Inside a clipped filter layer buffers are still opened and closed under a zero clip. A buffer's
// push and pop must get the same answer here, or the layer stack and the counts drift apart.
bool clip_active(const coarse::WideTile& t) { return t.n_zero_clip == 0 || t.in_clipped_filter_layer; }

// A zero clip of a clip inside a filter layer belongs to that layer's content
// (its command range); the layer's own clip applies to its filtered output
// and stays out of the range, which starts after it, as after a clip
// buffer's push.
void zero_marker(coarse::WideTile& t, std::uint32_t layer_id, coarse::Cmd cmd) {
    const std::uint32_t top = t.layer_ids.back().id;
    if (top != layer_id) {
        t.update_ranges(top);
    } else if (std::holds_alternative<coarse::CmdPushZeroClip>(cmd)) {
        if (auto it = t.layer_cmd_ranges.find(top); it != t.layer_cmd_ranges.end()) {
            // The marker is appended below, so the range has to start one past it: with 3 commands
            // the marker takes index 3 and the empty range is {4, 4}.
            const std::size_t k = t.cmds.size() + 1;
            it->second.full_range.end = k;
            it->second.render_range = {k, k};
        }
    }
    t.cmds.push_back(std::move(cmd));
}

void zero_push(coarse::Wide& wide, std::uint32_t col, std::uint32_t row, std::uint32_t layer_id) {
    auto& t = wide.get_mut(col, row);
    if (t.in_clipped_filter_layer) zero_marker(t, layer_id, coarse::CmdPushZeroClip{layer_id});
    // Counted whether or not a marker was written, since the count is what makes later buffer
    // pushes and clip commands skip the tile.
    ++t.n_zero_clip;
}

void zero_pop(coarse::Wide& wide, std::uint32_t col, std::uint32_t row, std::uint32_t layer_id) {
    auto& t = wide.get_mut(col, row);
    if (t.in_clipped_filter_layer) zero_marker(t, layer_id, coarse::CmdPopZeroClip{});
    if (t.n_zero_clip == 0) internal_fault("a zero clip popped that was never pushed");
    --t.n_zero_clip;
}

void buffer_push(coarse::Wide& wide, std::uint32_t col, std::uint32_t row, std::uint32_t layer_id) {
    auto& t = wide.get_mut(col, row);
    if (!clip_active(t)) return;
    t.ensure_layer_stack_bufs(wide.layers_needing_buf_stack, tile_index(wide, col, row));
    if (auto it = t.layer_cmd_ranges.find(layer_id); it != t.layer_cmd_ranges.end()) {
        // As in zero_marker, the layer's empty range begins just after the push command that is
        // about to be appended.
        const std::size_t k = t.cmds.size() + 1;
        it->second.full_range.end = k;
        it->second.render_range = {k, k};
    }
    const coarse::LayerKind kind{coarse::LayerKind::Clip, layer_id};
    t.cmds.push_back(coarse::CmdPushBuf{kind});
    t.layer_ids.push_back(kind);
    ++t.n_clip;
    ++t.n_bufs;
}

void buffer_pop(coarse::Wide& wide, std::uint32_t col, std::uint32_t row) {
    auto& t = wide.get_mut(col, row);
    // A tile that was zero-clipped from outside at the push got no buffer, so there is none to
    // close.
    if (!clip_active(t)) return;
    close_buffer(t);
    --t.n_clip;
    --t.n_bufs;
}

// Clip coverage commands go only where the clip buffer is open and holds
// something.
void append_clip_cmd(coarse::Wide& wide, std::uint32_t col, std::uint32_t row, const coarse::Cmd& cmd) {
    auto& t = wide.get_mut(col, row);
    if (t.n_zero_clip != 0) return;
    // If the last command is still the push, nothing was drawn into the buffer. Adding coverage
    // here would also keep close_buffer from dropping the unused push.
    if (t.cmds.empty() || std::holds_alternative<coarse::CmdPushBuf>(t.cmds.back())) return;
    t.cmds.push_back(cmd);
}

// The zero clips of the box's tiles after the cursor: the rest of row cy,
// then every later row.
template <typename F>
void rest_of_box(const coarse::WideTilesBbox& box, std::uint32_t cx, std::uint32_t cy, F&& each) {
    // Only the first row starts at the cursor; stepping to the next row sets cx back to the box's
    // left edge.
    for (; cy < box.y1(); ++cy, cx = box.x0())
        for (std::uint32_t x = cx; x < box.x1(); ++x) each(x, cy);
}

}  // namespace

// The lowest entry of the layer stack is never popped, hence the need for two.
void close_buffer(coarse::WideTile& t) {
    if (t.layer_ids.size() < 2) internal_fault("called `Option::unwrap()` on a `None` value");
    const coarse::LayerKind popped = t.layer_ids.back();
    t.layer_ids.pop_back();
    if (t.cmds.empty()) internal_fault("a layer buffer closed in a tile without commands");
    // An empty buffer leaves no trace: its push is removed and no pop is written.
    if (std::holds_alternative<coarse::CmdPushBuf>(t.cmds.back())) {
        t.cmds.pop_back();
        return;
    }
    // Counts the pop command appended at the end, so the ranges include it.
    const std::size_t end = t.cmds.size() + 1;
    if (auto it = t.layer_cmd_ranges.find(popped.id); it != t.layer_cmd_ranges.end()) it->second.full_range.end = end;
    std::size_t k = t.layer_ids.size() - 1;
    // A layer can have two entries with the same id, such as its own buffer with its clip buffer
    // on top. The range to extend is then that of the layer below both: popping from ids 0, 5, 5
    // extends layer 0.
    if (t.layer_ids[k].id == popped.id && k > 0) --k;
    if (auto it = t.layer_cmd_ranges.find(t.layer_ids[k].id); it != t.layer_cmd_ranges.end()) {
        it->second.full_range.end = end;
        it->second.render_range.end = end;
    }
    t.cmds.push_back(coarse::CmdPopBuf{});
}

// The box is in tiles with exclusive right and bottom edges. It relies on strips running from top
// to bottom, as the rows are taken from the first and last strip.
coarse::WideTilesBbox clip_bbox(const coarse::Wide& wide, std::span<const Strip> strips) {
    // Inside a clipped filter layer the box is not narrowed, so tiles outside the shape get their
    // zero-clip markers across the whole grid.
    if (wide.clipped_filter_layer_depth > 0) return whole_grid(wide);
    if (strips.size() < 2) return {{0, 0, 0, 0}};
    std::uint32_t x0 = 0xffffffffu, x1 = 0;
    for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
        const Strip& s = strips[i];
        x0 = std::min<std::uint32_t>(x0, s.x / 256u);
        // Rounded up, so a strip that spills into a tile counts it: x = 250 and width 12 end at
        // 262, giving 2.
        x1 = std::max<std::uint32_t>(x1, div_up(std::uint32_t(s.x) + strip_width(s, strips[i + 1]), 256));
    }
    const std::uint32_t y0 = strips.front().y / 4u, y1 = strips.back().y / 4u + 1;
    const auto parent = wide.clip_stack.empty() ? whole_grid(wide) : wide.clip_stack.back().clip_bbox;
    coarse::WideTilesBbox b;
    b.bbox[0] = static_cast<std::uint16_t>(std::max<std::uint32_t>(x0, parent.x0()));
    b.bbox[1] = static_cast<std::uint16_t>(std::max<std::uint32_t>(y0, parent.y0()));
    b.bbox[2] = static_cast<std::uint16_t>(std::min<std::uint32_t>(x1, parent.x1()));
    b.bbox[3] = static_cast<std::uint16_t>(std::min<std::uint32_t>(y1, parent.y1()));
    // An empty intersection is the empty box.
    if (b.x0() >= b.x1() || b.y0() >= b.y1()) return {{0, 0, 0, 0}};
    return b;
}

// The cursor (cx, cy) marks the first tile of the box not yet handled; it moves right along a row,
// then down.
void push_clip(coarse::Wide& wide, std::span<const Strip> strips, std::uint32_t layer_id) {
    const auto box = clip_bbox(wide, strips);
    const std::uint32_t x0 = box.x0(), x1 = box.x1(), y1 = box.y1();
    std::uint32_t cx = x0, cy = box.y0();
    for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
        const Strip& s = strips[i];
        const std::uint32_t row = s.y / 4u;
        // Strips above the box, which a parent clip may have cut off, are skipped.
        if (row < cy) continue;
        for (; cy < std::min(row, y1); ++cy, cx = x0)
            for (std::uint32_t x = cx; x < x1; ++x) zero_push(wide, x, cy, layer_id);
        if (cy >= y1) break;
        const std::uint32_t xs = std::min<std::uint32_t>(s.x / 256u, x1);
        if (cx < xs) {
            // Tiles between strips lie either outside the shape and get a zero clip, or wholly
            // inside it and need nothing.
            if (!s.fill_gap())
                for (std::uint32_t x = cx; x < xs; ++x) zero_push(wide, x, cy, layer_id);
            cx = xs;
        }
        const std::uint32_t xe = std::min(div_up(std::uint32_t(s.x) + strip_width(s, strips[i + 1]), 256), x1);
        // Several strips can share a tile; the cursor has passed it after the first, so its buffer
        // is opened once.
        if (cx < xe) {
            for (std::uint32_t x = cx; x < xe; ++x) buffer_push(wide, x, cy, layer_id);
            cx = xe;
        }
    }
    rest_of_box(box, cx, cy, [&](std::uint32_t x, std::uint32_t y) { zero_push(wide, x, y, layer_id); });
    // The strips are copied because pop_clip needs them after the caller's span may be gone.
    wide.clip_stack.push_back({box, std::vector<Strip>(strips.begin(), strips.end()), 0});
}

void pop_clip(coarse::Wide& wide, std::uint32_t layer_id) {
    if (wide.clip_stack.empty()) internal_fault("called `Option::unwrap()` on a `None` value");
    const coarse::Clip clip = std::move(wide.clip_stack.back());
    wide.clip_stack.pop_back();
    const auto& strips = clip.strips;
    const auto& box = clip.clip_bbox;
    std::uint32_t attrs_idx = 0, alpha_base = 0;
    if (!strips.empty()) {
        // Coverage commands store offsets relative to this base, and one attribute entry serves
        // all commands of the clip.
        alpha_base = strips.front().alpha_idx();
        attrs_idx = static_cast<std::uint32_t>(wide.attrs.clip.size());
        wide.attrs.clip.push_back({clip.thread_idx, alpha_base});
    }
    const std::uint32_t x0 = box.x0(), x1 = box.x1(), y1 = box.y1();
    std::uint32_t cx = x0, cy = box.y0();
    // True while the buffer of tile cx waits to be closed. Closing is put off because a later
    // strip may add coverage to the same tile.
    bool pending = false;
    auto close_pending = [&] {
        if (!pending) return false;
        buffer_pop(wide, cx, cy);
        pending = false;
        return true;
    };
    for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
        const Strip& s = strips[i];
        const Strip& next = strips[i + 1];
        const std::uint32_t row = s.y / 4u;
        if (row < cy) continue;
        for (; cy < std::min(row, y1); ++cy, cx = x0) {
            // The tile just closed had a buffer and not a zero clip, so the cursor steps past it
            // before the zero pops.
            if (close_pending()) ++cx;
            for (std::uint32_t x = cx; x < x1; ++x) zero_pop(wide, x, cy, layer_id);
        }
        if (cy >= y1) break;
        const std::uint32_t xs = std::min<std::uint32_t>(s.x / 256u, x1);
        if (cx < xs) {
            if (close_pending()) ++cx;
            if (!s.fill_gap())
                for (std::uint32_t x = cx; x < xs; ++x) zero_pop(wide, x, cy, layer_id);
            cx = xs;
        }
        const std::uint32_t width = strip_width(s, next);
        const std::uint32_t wx0 = std::max<std::uint32_t>(s.x / 256u, x0);
        const std::uint32_t wx1 = std::min(div_up(std::uint32_t(s.x) + width, 256), x1);
        std::uint32_t x = s.x, x_end = std::uint32_t(s.x) + width, col = s.alpha_idx() / 4;
        // Cuts off what lies left of the box and skips the same number of coverage columns: with
        // x0 = 1, a strip at 250 of width 12 loses 6 columns and goes on from 256 to 262.
        if (x0 * 256 > x) {
            col += x0 * 256 - x;
            x = x0 * 256;
            x_end = std::max(x_end, x0 * 256);
        }
        // Splits the strip at tile borders: x = 250 and width 12 give 6 pixels at 250 in tile 0
        // and 6 at 0 in tile 1. Moving to a new tile closes the one before.
        for (std::uint32_t wx = wx0; wx < wx1; ++wx) {
            if (cx < wx) close_pending();
            const std::uint32_t w = std::min(x_end, (wx + 1) * 256) - x;
            append_clip_cmd(wide, wx, cy,
                            coarse::CmdClipAlphaFill{std::uint16_t(x % 256), std::uint16_t(w), col * 4 - alpha_base,
                                                     attrs_idx});
            x += w;
            col += w;
            cx = wx;
            if (cx < x1) pending = true;
        }
        // A filled gap has no stored coverage, so its ends inside buffered tiles become plain
        // fills. From x_end = 108 to a strip at 600, tile 0 gets 148 pixels from 108 and tile 2
        // gets 88 from 0; tile 1 has no buffer and is passed over.
        if (next.fill_gap() && next.y / 4u == row && cx < x1) {
            const std::uint32_t x2 = next.x;
            const std::uint32_t lim = std::min(x2, (cx + 1) * 256);
            const std::uint32_t w = lim > x_end ? lim - x_end : 0;
            if (w > 0 && w < 256) append_clip_cmd(wide, cx, cy, coarse::CmdClipFill{std::uint16_t(x_end % 256), std::uint16_t(w)});
            // The end marker is not a real strip, so there is no further tile to start filling.
            if (x2 == sprent_common::strip::kEndStripX) continue;
            if (x2 > (cx + 1) * 256) {
                close_pending();
                cx = x2 / 256;
                if (cx < x1 && x2 % 256 > 0) append_clip_cmd(wide, cx, cy, coarse::CmdClipFill{0, std::uint16_t(x2 % 256)});
            }
        }
    }
    // Closes the last open buffer first, so that the remaining tiles popped below are those given
    // a zero clip by the matching step in push_clip.
    if (close_pending()) ++cx;
    rest_of_box(box, cx, cy, [&](std::uint32_t x, std::uint32_t y) { zero_pop(wide, x, y, layer_id); });
}

}  // namespace sprent_cpu::dispatch::clip_layers
