// The layer manager of one rasterisation: the rendered and filtered pixmap of
// every filter layer with the wide tiles it covers, and the scratch pixmap
// the filters share. A canvas wide tile maps to the matching part of a
// layer's pixmap as a region.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "sprent/common/coarse.h"
#include "sprent/common/pixmap.h"
#include "sprent/cpu/region.h"

namespace sprent_cpu::layer_manager {

class LayerManager {
public:
    std::optional<sprent_common::pixmap::Pixmap> scratch;
    std::unordered_map<std::uint32_t, std::pair<sprent_common::pixmap::Pixmap, sprent_common::coarse::WideTilesBbox>>
        layers;
    std::uint32_t next_id = 1;

    // Keeps the pixmap under `layer_id`, replacing an earlier one.
    void register_layer(std::uint32_t layer_id, sprent_common::coarse::WideTilesBbox box,
                        sprent_common::pixmap::Pixmap pixmap);
    // The part of the layer's pixmap under canvas wide tile (tx, ty), or
    // nothing when the layer has no pixmap or does not cover the tile.
    std::optional<region::Region> layer_tile_region_mut(std::uint32_t layer_id, std::uint16_t tx, std::uint16_t ty);
};

}  // namespace sprent_cpu::layer_manager
