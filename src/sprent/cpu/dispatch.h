// The dispatcher interface behind the render context: geometry to strips and
// wide-tile commands, the clip stack, the coverage budget, and rasterising
// the recorded scene. Its only implementation is the single-threaded one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "sprent/common/coarse.h"
#include "sprent/common/flatten.h"
#include "sprent/common/paint.h"
#include "sprent/common/rect.h"
#include "sprent/common/stroke.h"
#include "sprent/common/strip.h"

namespace sprent_cpu::dispatch {

using EncodedPaints = std::span<const sprent_common::encode::EncodedPaint>;
using Path = std::span<const sprent_common::flatten::PathEl>;

class Dispatcher {
public:
    virtual ~Dispatcher() = default;
    virtual std::string debug() const = 0;
    virtual const sprent_common::coarse::Wide& wide() const = 0;
    virtual void fill_path(Path path, sprent_common::strip::FillRule rule, const sprent_common::flatten::Affine& t,
                           const sprent_common::paint::Paint& paint, sprent_common::paint::BlendMode blend,
                           std::optional<std::uint8_t> aliasing_threshold, sprent_common::coarse::MaskRef mask,
                           EncodedPaints encoded) = 0;
    virtual void stroke_path(Path path, const sprent_common::flatten::StrokeStyle& stroke,
                             const sprent_common::flatten::Affine& t, const sprent_common::paint::Paint& paint,
                             sprent_common::paint::BlendMode blend, std::optional<std::uint8_t> aliasing_threshold,
                             sprent_common::coarse::MaskRef mask, EncodedPaints encoded) = 0;
    virtual void fill_rect_fast(sprent_common::rect::RectF64 rect, const sprent_common::paint::Paint& paint,
                                sprent_common::paint::BlendMode blend, sprent_common::coarse::MaskRef mask,
                                EncodedPaints encoded) = 0;
    virtual void push_clip_path(Path path, sprent_common::strip::FillRule rule,
                                const sprent_common::flatten::Affine& t,
                                std::optional<std::uint8_t> aliasing_threshold) = 0;
    virtual void pop_clip_path() = 0;
    // Opens a layer: its clip path (filled with the rule under the
    // transform), blend mode, opacity, mask and filter.
    virtual void push_layer(std::optional<Path> clip, sprent_common::strip::FillRule rule,
                            const sprent_common::flatten::Affine& t, sprent_common::paint::BlendMode blend,
                            float opacity, std::optional<std::uint8_t> aliasing_threshold,
                            sprent_common::coarse::MaskRef mask, sprent_common::coarse::FilterRef filter) = 0;
    // Opens a layer that starts as a copy of what lies beneath it and, when
    // popped, moves what lies beneath towards its content by its mask and
    // opacity: a non-isolated group composited with Normal blending. This
    // dispatcher's default opens an ordinary layer.
    virtual void push_backdrop_layer(float opacity, sprent_common::coarse::MaskRef mask) {
        push_layer(std::nullopt, sprent_common::strip::FillRule::NonZero, sprent_common::flatten::Affine{},
                   sprent_common::paint::BlendMode{}, opacity, std::nullopt, std::move(mask), nullptr);
    }
    virtual void pop_layer() = 0;
    virtual void reset() = 0;
    virtual void flush(EncodedPaints encoded) = 0;
    virtual bool coverage_full() const = 0;
    virtual void set_max_coverage(std::uint64_t limit) = 0;
    virtual void rasterize(std::span<std::uint8_t> buffer, std::uint8_t render_mode, std::uint16_t width,
                           std::uint16_t height, EncodedPaints encoded,
                           const sprent_common::paint::ImageResolver* images) const = 0;
    virtual void composite_at_offset(std::span<std::uint8_t> buffer, std::uint16_t width, std::uint16_t height,
                                     std::uint16_t x, std::uint16_t y, std::uint16_t buffer_width,
                                     std::uint16_t buffer_height, EncodedPaints encoded,
                                     const sprent_common::paint::ImageResolver* images) const = 0;
};

}  // namespace sprent_cpu::dispatch
