/*
 * Turns the lines of a flattened path, or a rectangle without flattening, into strips and coverage
 * bytes in the caller's storage. Flattening leaves its lines in a buffer that strip generation
 * then reads, so it has to run first. A path's strips are copied from a kept path where one
 * matches, and otherwise come from tiling, sorting and rendering. Under a clip they are made in
 * scratch storage first and reach the caller's storage through the clip step.
 */
#include "sprent/common/strip_generator.h"

#include <algorithm>
#include <cmath>

namespace sprent_common::strip_generator {

bool StripStorage::room_for_path_within(std::uint16_t width, std::uint16_t height, std::uint64_t max) const {
    // The sides are widened to 64 bits before multiplying, since 65535 · 65535 does not fit the
    // int that 16-bit operands promote to.
    const std::uint64_t used = 2 * std::uint64_t(width) * std::uint64_t(height) + std::uint64_t(alphas.size());
    return used < std::min(max, kCoverageBudgetCap);
}

void StripStorage::extend(const StripStorage& other) {
    strips.insert(strips.end(), other.strips.begin(), other.strips.end());
    strip::make_room(alphas, other.alphas.size());
    alphas.insert(alphas.end(), other.alphas.begin(), other.alphas.end());
}

// Cuts strips only. The coverage bytes stay in every mode, so new strips index bytes after the
// older ones; Append matches neither branch and leaves both buffers alone.
void StripStorage::apply_generation_mode() {
    if (std::holds_alternative<Replace>(generation_mode)) {
        strips.clear();
    } else if (const auto* ra = std::get_if<ReplaceAfter>(&generation_mode)) {
        if (strips.size() > ra->n) strips.resize(ra->n);
    }
}

StripGenerator::StripGenerator(std::uint16_t w, std::uint16_t h, Level lvl)
    : level(lvl), tiles(lvl, h), width(w), height(h) {}

void StripGenerator::reset() {
    line_buf.clear();
    tiles.clear();
    temp_storage.strips.clear();
    temp_storage.alphas.clear();
    // The kept paths become invalid but the remembered keys stay, so a path made before the reset
    // can be kept the first time it is made again.
    reuse.clear();
}

void StripGenerator::flatten(std::span<const flatten::PathEl> path, const flatten::Affine& transform) {
    flatten(path, transform, {0, 0, width, height});
}

void StripGenerator::flatten(std::span<const flatten::PathEl> path, const flatten::Affine& transform,
                             geometry::RectU16 bounds) {
    flatten::fill(level, path, transform, line_buf, flatten_ctx, bounds);
}

void StripGenerator::generate_with_clip(std::optional<std::uint8_t> aliasing_threshold, StripStorage& storage,
                                        strip::FillRule rule, std::optional<clip::StripsRef> clip) {
    // Tile counts round up: a width of 65 gives 17 columns, so a partly covered last tile counts.
    const strip_reuse::Probe probe =
        reuse.probe(line_buf, rule, aliasing_threshold, (std::uint32_t(width) + 3) / 4,
                    (std::uint32_t(height) + 3) / 4);
    storage.apply_generation_mode();
    StripStorage& target = clip ? temp_storage : storage;
    if (clip) {
        temp_storage.strips.clear();
        temp_storage.alphas.clear();
    }
    if (reuse.append_moved(probe, line_buf, rule, aliasing_threshold, target.strips, target.alphas)) {
        tiles.clear();
        ++reused_paths;
    } else {
        tiles.make_tiles_analytic_aa(level, line_buf, width, height);
        tiles.sort_tiles();
        // These sizes mark where this path begins, as the target may already hold others; keep
        // subtracts the first byte's index so that kept strips count from 0.
        const std::size_t first_strip = target.strips.size(), first_alpha = target.alphas.size();
        strip::render(level, tiles, target.strips, target.alphas, rule, aliasing_threshold, line_buf);
        if (!tiles.windings.culled && first_alpha <= 0x7fffffffu)
            reuse.keep(probe, line_buf, rule, aliasing_threshold, std::span(target.strips).subspan(first_strip),
                       std::span(target.alphas).subspan(first_alpha), std::uint32_t(first_alpha));
    }
    if (clip) {
        const clip::StripsRef made{temp_storage.strips, temp_storage.alphas};
        if (clip::pass_inside_solid(made, *clip, storage))
            ++passed_clips;
        else
            clip::intersect(level, made, *clip, storage);
    }
}

void StripGenerator::generate_filled_rect_fast(rect::RectF64 r, StripStorage& storage, geometry::RectU16 box,
                                               clip::StripsRef clip) {
    const double lx = std::fmax(std::fmin(r.x0, r.x1), double(box.x0));
    const double ly = std::fmax(std::fmin(r.y0, r.y1), double(box.y0));
    double hx = std::fmin(std::fmax(r.x0, r.x1), double(std::min(box.x1, width)));
    double hy = std::fmin(std::fmax(r.y0, r.y1), double(std::min(box.y1, height)));
    // Keeps the far edge from falling below the near one: x from 120 to 150 in a box ending at 100
    // becomes 120 to 120, zero width.
    hx = std::fmax(hx, lx);
    hy = std::fmax(hy, ly);
    storage.apply_generation_mode();
    temp_storage.strips.clear();
    temp_storage.alphas.clear();
    rect::render(level, {lx, ly, hx, hy}, temp_storage.strips, temp_storage.alphas);
    clip::intersect(level, {temp_storage.strips, temp_storage.alphas}, clip, storage);
}

void StripGenerator::generate_filled_rect_fast(rect::RectF64 r, StripStorage& storage) {
    const double bx1 = width, by1 = height;
    // fmin/fmax take the other operand when one is not a number.
    double lx = std::fmin(r.x0, r.x1), ly = std::fmin(r.y0, r.y1);
    double hx = std::fmax(r.x0, r.x1), hy = std::fmax(r.y0, r.y1);
    lx = std::fmax(lx, 0.0);
    ly = std::fmax(ly, 0.0);
    hx = std::fmin(hx, bx1);
    hy = std::fmin(hy, by1);
    hx = std::fmax(hx, lx);
    hy = std::fmax(hy, ly);
    storage.apply_generation_mode();
    rect::render(level, {lx, ly, hx, hy}, storage.strips, storage.alphas);
}

}  // namespace sprent_common::strip_generator
