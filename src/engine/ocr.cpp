#include "engine/ocr.h"

namespace dovel_engine::ocr {

bool available() { return false; }

std::expected<dovel_render::text::PageText, std::string> own_text(
    dovel_render::raster::PageRenderer& renderer, std::uint64_t page) {
    dovel_render::text::TextFilter filter;
    filter.glyphs_only = true;
    return renderer.filtered_text(page, filter);
}

}  // namespace dovel_engine::ocr
