// Clip layers in wide tiles. A layer's clip strips limit what is drawn inside
// the layer tile by tile: tiles the clip does not touch count a zero clip
// (drawing into them is suppressed), tiles inside a filled span of the clip
// get nothing, and tiles crossed by the clip's strips get a clip buffer that
// is composited through the clip coverage (`ClipStrip`, `ClipFill`) when the
// clip is popped.
#pragma once

#include <cstdint>
#include <span>

#include "sprent/common/coarse.h"
#include "sprent/common/strip.h"

namespace sprent_cpu::dispatch::clip_layers {

// The tiles a clip can affect: the box of its strips (empty for fewer than
// two) within the enclosing clip's box, or the whole grid inside a clipped
// filter layer.
sprent_common::coarse::WideTilesBbox clip_bbox(const sprent_common::coarse::Wide& wide,
                                               std::span<const sprent_common::strip::Strip> strips);

// Pushes the clip of layer `layer_id` on the wide tiles and on the wide clip
// stack (which keeps its own copy of the strips).
void push_clip(sprent_common::coarse::Wide& wide, std::span<const sprent_common::strip::Strip> strips,
               std::uint32_t layer_id);

// Pops the top wide clip: closes its clip buffers with the clip coverage and
// undoes its zero clips. An empty clip stack is an internal fault.
void pop_clip(sprent_common::coarse::Wide& wide, std::uint32_t layer_id);

// Appends a buffer's `PopBuf` to a tile (or removes its `PushBuf` when the
// buffer stayed empty), keeping the command ranges of the closed layer and
// of the one around it exact. The tile's layer stack keeps its base entry.
void close_buffer(sprent_common::coarse::WideTile& tile);

}  // namespace sprent_cpu::dispatch::clip_layers
