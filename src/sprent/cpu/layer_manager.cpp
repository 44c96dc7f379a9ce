/*
 * Stores layer pixmaps by id and cuts from them the 256 by 4 pixel window under a canvas tile, as
 * row spans that write straight into the stored pixmap.
 */
#include "sprent/cpu/layer_manager.h"

#include <algorithm>

#include "sprent/common/fault.h"

namespace sprent_cpu::layer_manager {

void LayerManager::register_layer(std::uint32_t layer_id, sprent_common::coarse::WideTilesBbox box,
                                  sprent_common::pixmap::Pixmap pixmap) {
    layers.insert_or_assign(layer_id, std::make_pair(std::move(pixmap), box));
    // Stays above each id registered here: after 5 it is 6, and a later 2 leaves it at 6.
    next_id = std::max(next_id, layer_id + 1);
}

std::optional<region::Region> LayerManager::layer_tile_region_mut(std::uint32_t layer_id, std::uint16_t tx,
                                                                  std::uint16_t ty) {
    const auto it = layers.find(layer_id);
    if (it == layers.end()) return std::nullopt;
    auto& [pixmap, box] = it->second;
    // The box is half-open, and this test must precede the unsigned subtractions below, which
    // would otherwise wrap.
    if (tx < box.x0() || tx >= box.x1() || ty < box.y0() || ty >= box.y1()) return std::nullopt;
    const std::uint32_t lx = tx - box.x0(), ly = ty - box.y0();
    const std::uint32_t px = lx * 256, py = ly * 4;
    // A pixmap can be smaller than its box; without this the remaining width or height would
    // underflow.
    if (px >= pixmap.width || py >= pixmap.height) return std::nullopt;
    region::Region r;
    r.x = static_cast<std::uint16_t>(lx);
    r.y = static_cast<std::uint16_t>(ly);
    // Edge tiles shrink: a 300-pixel-wide pixmap leaves 300 - 256 = 44 in column 1.
    r.width = static_cast<std::uint16_t>(std::min<std::uint32_t>(pixmap.width - px, 256));
    r.height = static_cast<std::uint16_t>(std::min<std::uint32_t>(pixmap.height - py, 4));
    auto bytes = pixmap.data_as_u8_slice_mut();
    for (std::size_t k = 0; k < r.height; ++k) {
        const std::size_t start = (std::size_t(py + k) * pixmap.width + px) * 4;
        if (start + std::size_t(r.width) * 4 > bytes.size())
            sprent_common::internal_fault("range end index out of range for slice");
        r.areas[k] = bytes.subspan(start, std::size_t(r.width) * 4);
    }
    return r;
}

}  // namespace sprent_cpu::layer_manager
