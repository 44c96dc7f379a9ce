/*
 * Turns a path's strips into drawing commands on a row-major grid of tiles. `Wide::generate` picks
 * or adds one attribute entry for the path, then walks neighbouring strip pairs: the coverage
 * between two alpha indices becomes alpha fills and a flagged gap becomes plain fills, both cut at
 * tile edges. In each tile the order is fixed: push missing layer buffers, update the command
 * ranges, then append, because the first two steps take `cmds.size()` as the index of the command
 * to come. Opaque spans may also discard commands they hide.
 */
#include "sprent/common/coarse.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "sprent/common/fault.h"

namespace sprent_common::coarse {
namespace {

std::uint32_t ceil_div(std::uint32_t v, std::uint32_t d) { return (v + d - 1) / d; }

// The negated test also sends NaN to 0, and the cap comes before the cast because converting a
// double that does not fit the integer type is undefined.
std::uint32_t pixels_amount(double v) {
    if (!(v > 0)) return 0;
    return static_cast<std::uint32_t>(std::min(std::ceil(v), 65535.0));
}

// Only the innermost layer's box grows here. A new layer's box starts inverted at {65535, 65535,
// 0, 0}, so its first tile sets all four sides: column 1, row 2 gives {1, 2, 2, 3}.
void grow_bbox(std::vector<Layer>& layers, std::uint32_t col, std::uint32_t row) {
    if (layers.empty()) return;
    auto& b = layers.back().wtile_bbox.bbox;
    b[0] = std::min<std::uint16_t>(b[0], std::uint16_t(col));
    b[1] = std::min<std::uint16_t>(b[1], std::uint16_t(row));
    b[2] = std::max<std::uint16_t>(b[2], std::uint16_t(col + 1));
    b[3] = std::max<std::uint16_t>(b[3], std::uint16_t(row + 1));
}

// Drops the last commands of a tile that an opaque solid source-over fill of
// columns [a, b) hides, and cuts back those reaching into it from one side:
// the fill stores its colour there whatever lay beneath, so the pixels come
// out the same. Only plain fills among the last `kHiddenLookBack` commands
// are looked at, and only in a tile without buffers, whose one command range
// is the whole list.
void trim_hidden(WideTile& t, std::uint32_t a, std::uint32_t b) {
    if (a % 4 != 0 || b % 4 != 0 || t.layer_cmd_ranges.size() != 1) return;
    std::size_t k = t.cmds.size();
    bool dropped = false;
    // Walks from the newest command back. Erasing at k shifts only commands already looked at, so
    // the next step down still reaches the right one.
    for (std::size_t looked = 0; k > 0 && looked < kHiddenLookBack; ++looked) {
        Cmd& cmd = t.cmds[--k];
        auto* fill = std::get_if<CmdFill>(&cmd);
        auto* alpha = std::get_if<CmdAlphaFill>(&cmd);
        if (!fill && !alpha) break;
        std::uint16_t& x = fill ? fill->x : alpha->x;
        std::uint16_t& w = fill ? fill->width : alpha->width;
        const std::uint32_t e = std::uint32_t(x) + w;
        if (e <= a || x >= b) continue;
        // A command that sticks out on both sides matches none of these branches and stays whole,
        // since cutting out its middle would take two commands.
        if (x >= a && e <= b) {
            t.cmds.erase(t.cmds.begin() + std::ptrdiff_t(k));
            dropped = true;
        } else if (x < a && e <= b) {
            w = static_cast<std::uint16_t>(a - x);
        } else if (x >= a) {
            // Each column owns four coverage bytes, so columns cut off the left must skip theirs.
            // With x 10, width 20 and b 16 the offset grows by 24, the width becomes 14 and x
            // becomes 16. x is written last because the offset needs its old value.
            if (alpha) alpha->alpha_offset += 4 * (b - x);
            w = static_cast<std::uint16_t>(e - b);
            x = static_cast<std::uint16_t>(b);
        }
    }
    if (!dropped) return;
    // Erasing shortened the list, so the single range is pulled back inside it; otherwise it would
    // name commands that are gone.
    auto& r = t.layer_cmd_ranges.begin()->second;
    const std::size_t n = t.cmds.size();
    r.full_range.end = std::min(r.full_range.end, n);
    r.render_range.end = std::min(r.render_range.end, n);
    r.full_range.start = std::min(r.full_range.start, r.full_range.end);
    r.render_range.start = std::min(r.render_range.start, r.render_range.end);
}

// Paints that draw alike: the same index, or a colour equal bit for bit.
bool same_paint(const paint::Paint& a, const paint::Paint& b) {
    if (a.index() != b.index()) return false;
    if (const auto* ia = std::get_if<paint::IndexedPaint>(&a))
        return ia->index == std::get_if<paint::IndexedPaint>(&b)->index;
    const auto* ca = std::get_if<paint::PremulColor>(&a);
    const auto* cb = std::get_if<paint::PremulColor>(&b);
    if (ca->premul_u8 != cb->premul_u8) return false;
    // Comparing bits instead of values keeps 0.0 and -0.0 apart and lets a NaN match itself.
    for (std::size_t k = 0; k < 4; ++k)
        if (std::bit_cast<std::uint32_t>(ca->components[k]) != std::bit_cast<std::uint32_t>(cb->components[k]))
            return false;
    return true;
}

}  // namespace

WideTilesBbox WideTilesBbox::expand_by_pixels(std::array<double, 4> e, std::uint16_t cols,
                                              std::uint16_t rows) const {
    const std::uint32_t left = ceil_div(pixels_amount(-e[0]), kWideTileWidth);
    const std::uint32_t up = ceil_div(pixels_amount(-e[1]), kWideTileHeight);
    const std::uint32_t right = ceil_div(pixels_amount(e[2]), kWideTileWidth);
    const std::uint32_t down = ceil_div(pixels_amount(e[3]), kWideTileHeight);
    WideTilesBbox out;
    // Compared before subtracting, as the unsigned difference would wrap below zero: x0 2 with
    // left 4 gives 0.
    out.bbox[0] = static_cast<std::uint16_t>(x0() > left ? x0() - left : 0);
    out.bbox[1] = static_cast<std::uint16_t>(y0() > up ? y0() - up : 0);
    out.bbox[2] = static_cast<std::uint16_t>(std::min<std::uint32_t>(x1() + right, cols));
    out.bbox[3] = static_cast<std::uint16_t>(std::min<std::uint32_t>(y1() + down, rows));
    return out;
}

// Must run before the append, while k is still the index the new command will get. The first
// command of an empty render range also sets its start; later ones move only the ends. A layer
// without an entry is skipped.
void WideTile::update_ranges(std::uint32_t layer_id) {
    const auto it = layer_cmd_ranges.find(layer_id);
    if (it == layer_cmd_ranges.end()) return;
    const std::size_t k = cmds.size();
    auto& r = it->second;
    r.full_range.end = k + 1;
    if (r.render_range.empty()) r.render_range.start = k;
    r.render_range.end = k + 1;
}

void WideTile::ensure_layer_stack_bufs(NeedsBufLayerStack& needs, std::size_t tile_index) {
    // Buffers counted in `n_clip` are left out, so the loop resumes at the first record of the
    // stack that this tile lacks.
    const std::size_t have = n_bufs - n_clip;
    if (have >= needs.len) return;
    if (needs.len > needs.stack.size()) internal_fault("range end index out of range for slice");
    for (std::size_t i = have; i < needs.len; ++i) {
        auto& e = needs.stack[i];
        e.occupied_tiles.push_back(tile_index);
        const std::size_t k = cmds.size();
        if (e.kind.kind == LayerKind::Filtered) {
            // The full range takes in the push command itself, while the render range starts empty
            // just behind it. With k 0 they are {0, 1} and {1, 1}, and one drawing command later
            // {0, 2} and {1, 2}.
            layer_cmd_ranges[e.kind.id] = {{k, k + 1}, {k + 1, k + 1}};
        } else if (e.kind.kind == LayerKind::Clip) {
            if (auto it = layer_cmd_ranges.find(e.kind.id); it != layer_cmd_ranges.end()) {
                it->second.full_range.end = k + 1;
                it->second.render_range = {k + 1, k + 1};
            }
        }
        cmds.push_back(CmdPushBuf{e.kind});
        layer_ids.push_back(e.kind);
        ++n_bufs;
    }
}

Wide::Wide(std::uint16_t w, std::uint16_t h) : width(w), height(h) {
    const std::uint32_t cols = width_tiles(), rows = height_tiles();
    if (w == 0 || h == 0) return;
    tiles.reserve(std::size_t(cols) * rows);
    for (std::uint32_t r = 0; r < rows; ++r)
        for (std::uint32_t c = 0; c < cols; ++c)
            tiles.emplace_back(std::uint16_t(c * kWideTileWidth), std::uint16_t(r * kWideTileHeight));
}

WideTile& Wide::get_mut(std::uint32_t col, std::uint32_t row) {
    if (col >= width_tiles() || row >= height_tiles())
        internal_fault("attempted to access out-of-bounds wide tile");
    const std::size_t idx = std::size_t(row) * width_tiles() + col;
    if (idx >= tiles.size()) internal_fault("index out of bounds");
    return tiles[idx];
}

std::uint32_t Wide::fill_attrs_for(std::uint8_t thread_idx, const paint::Paint& paint, paint::BlendMode blend_mode,
                                   MaskRef&& mask, std::uint32_t alpha_base) {
    // Coverage bytes only grow within a scene, so an earlier entry's base
    // lies at or before this path's bytes and the offsets stay positive.
    const std::size_t n = attrs.fill.size();
    const auto matches = [&](const FillAttrs& a) {
        return same_paint(a.paint, paint) && a.mask == mask && a.blend_mode == blend_mode &&
               a.thread_idx == thread_idx && a.alpha_base_idx <= alpha_base;
    };
    // The entry shared last is tried first: runs of one paint cost one test.
    if (last_shared_ < n && n - last_shared_ <= kAttrsLookBack && matches(attrs.fill[last_shared_]))
        return last_shared_;
    for (std::size_t k = n; k > 0 && n - k < kAttrsLookBack; --k)
        if (matches(attrs.fill[k - 1])) return last_shared_ = static_cast<std::uint32_t>(k - 1);
    // The mask is moved only here, after the lookups, because `matches` compares against it
    // through a reference.
    attrs.fill.push_back({thread_idx, paint, blend_mode, std::move(mask), alpha_base});
    return last_shared_ = static_cast<std::uint32_t>(n);
}

bool Wide::paint_is_opaque(const paint::Paint& p, bool has_mask,
                           std::span<const encode::EncodedPaint> encoded) const {
    if (has_mask || !enable_bg_optimization) return false;
    if (const auto* c = std::get_if<paint::PremulColor>(&p)) return c->alpha() == 1.0f;
    const auto idx = std::get<paint::IndexedPaint>(p).index;
    if (idx >= encoded.size()) return false;
    const auto* img = std::get_if<encode::EncodedImage>(&encoded[idx]);
    return img && !img->may_have_opacities && img->alpha == 1.0f &&
           (img->tint.mode == encode::kTintNone || img->tint.color[3] >= 1.0f);
}

void Wide::generate(std::span<const strip::Strip> strips, const paint::Paint& paint, paint::BlendMode blend_mode,
                    std::uint8_t thread_idx, MaskRef mask, std::span<const encode::EncodedPaint> encoded) {
    if (strips.empty()) return;
    tiles_dirty = true;
    const bool has_mask = mask != nullptr;
    const std::uint32_t attrs_idx = fill_attrs_for(thread_idx, paint, blend_mode, std::move(mask), strips[0].alpha_idx());
    // A shared entry carries an earlier path's base, so offsets are measured from the entry and
    // not from strips[0]. An entry base of 0 and a path starting at byte 16 give a first offset of
    // 16.
    const std::uint32_t alpha_base = attrs.fill[attrs_idx].alpha_base_idx;

    const std::uint32_t cols = width_tiles(), rows = height_tiles();
    WideTilesBbox bbox{{0, 0, std::uint16_t(cols), std::uint16_t(rows)}};
    if (clipped_filter_layer_depth == 0 && !clip_stack.empty()) bbox = clip_stack.back().clip_bbox;
    const std::uint32_t layer_id = layer_stack.empty() ? 0 : layer_stack.back().layer_id;
    const bool opaque = paint_is_opaque(paint, has_mask, encoded);
    const auto* solid = std::get_if<paint::PremulColor>(&paint);
    const bool default_blend = blend_mode == paint::BlendMode{};
    // Gaps may run past the canvas to the end of its last tile, which lets that tile count as
    // wholly covered: width 600 gives 768.
    const std::uint32_t width_round = std::min<std::uint32_t>(ceil_div(width, 256) * 256, 65535);

    for (std::size_t i = 0; i + 1 < strips.size(); ++i) {
        const strip::Strip& s = strips[i];
        const strip::Strip& n = strips[i + 1];
        if (s.x >= width) continue;
        const std::uint32_t row = s.y / 4u;
        if (row < bbox.y0()) continue;
        // Ending the walk here relies on the strips being ordered by row.
        if (row >= bbox.y1()) break;
        // Alpha indices count bytes, four per column: 100 followed by 116 makes a strip 4 columns
        // wide.
        const std::uint32_t w =
            n.alpha_idx() / 4 >= s.alpha_idx() / 4 ? n.alpha_idx() / 4 - s.alpha_idx() / 4 : 0;
        const std::uint32_t x1 = std::min<std::uint32_t>(std::uint32_t(s.x) + w, 65535);
        std::uint32_t col = s.alpha_idx() / 4;
        std::uint32_t x = s.x;
        const std::uint32_t c_lo = std::max<std::uint32_t>(s.x / 256u, bbox.x0());
        const std::uint32_t c_hi = std::min({ceil_div(x1, 256), std::uint32_t(bbox.x1()), kMaxWideTileColumn});
        // Columns left of the box are skipped in the coverage too; moving x alone would pair the
        // pixels with the wrong bytes.
        if (std::uint32_t(bbox.x0()) * 256 > x) {
            col += std::uint32_t(bbox.x0()) * 256 - x;
            x = std::uint32_t(bbox.x0()) * 256;
        }
        for (std::uint32_t c = c_lo; c < c_hi; ++c) {
            const std::uint32_t xe = std::min((c + 1) * 256, x1);
            const std::size_t tile_index = std::size_t(row) * cols + c;
            WideTile& t = get_mut(c, row);
            if (t.n_zero_clip == 0 || t.in_clipped_filter_layer) {
                t.ensure_layer_stack_bufs(layers_needing_buf_stack, tile_index);
                t.update_ranges(t.layer_ids.back().id);
                t.cmds.push_back(CmdAlphaFill{std::uint16_t(x % 256), std::uint16_t(xe > x ? xe - x : 0),
                                              col * 4 - alpha_base, attrs_idx});
            }
            // Runs for tiles that took no command as well: the layer's box still grows, and `col`
            // must advance or the next tile would read this one's coverage.
            grow_bbox(layer_stack, c, row);
            col += xe > x ? xe - x : 0;
            x = xe;
        }

        // The flag sits on the strip to the right of the gap, and a gap is filled only between
        // strips of one row.
        if (!(n.fill_gap() && n.y / 4u == row)) continue;
        std::uint32_t xs = std::max<std::uint32_t>(x1, std::uint32_t(bbox.x0()) * 256);
        const std::uint32_t xg = std::min<std::uint32_t>(n.x, width_round);
        const std::uint32_t g_lo = std::max<std::uint32_t>(x1 / 256, bbox.x0());
        const std::uint32_t g_hi = std::min({ceil_div(xg, 256), std::uint32_t(bbox.x1()), kMaxWideTileColumn});
        for (std::uint32_t c = g_lo; c < g_hi; ++c) {
            const std::uint32_t xe = std::min((c + 1) * 256, xg);
            const std::size_t tile_index = std::size_t(row) * cols + c;
            WideTile& t = get_mut(c, row);
            if (t.n_zero_clip == 0 || t.in_clipped_filter_layer) {
                t.ensure_layer_stack_bufs(layers_needing_buf_stack, tile_index);
                const bool whole = xs % 256 == 0 && xe - xs == 256;
                // Left to tiles without open buffers, because clearing the list would also drop
                // the push commands that opened them.
                if (opaque && whole && t.n_clip == 0 && t.n_bufs == 0 && !t.had_filter_layer) {
                    t.cmds.clear();
                    t.layer_cmd_ranges.clear();
                    t.layer_cmd_ranges[layer_id] = {};
                    if (solid) {
                        t.bg = *solid;
                    } else {
                        t.bg = {};
                        t.update_ranges(layer_id);
                        t.cmds.push_back(CmdFill{0, 256, attrs_idx});
                    }
                } else if (xe > xs) {
                    // Trimming comes before `update_ranges` because it may erase commands, and the
                    // new command's index depends on the length that remains. Other blend modes
                    // may read what lies beneath, so nothing is trimmed for them.
                    if (solid && opaque && default_blend && t.n_clip == 0 && t.n_bufs == 0 &&
                        t.n_zero_clip == 0 && !t.had_filter_layer)
                        trim_hidden(t, xs % 256, xs % 256 + (xe - xs));
                    t.update_ranges(t.layer_ids.back().id);
                    t.cmds.push_back(CmdFill{std::uint16_t(xs % 256), std::uint16_t(xe - xs), attrs_idx});
                }
            }
            grow_bbox(layer_stack, c, row);
            xs = xe;
        }
    }
}

}  // namespace sprent_common::coarse
